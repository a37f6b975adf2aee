#!/usr/bin/env bash
# Runs vsftpd for tests and benchmarks as Debian ships it: its own /etc/vsftpd.conf with only
# the address and port, the paths, the certificate and the account changed (and writes allowed,
# which the file's own comment offers). One process per session, dot files hidden from plain
# listings, TLS for logins and data when asked.
#
#   start-vsftpd.sh <folder> <user> <password> [--tls] [--port N]
#
# Needs root (vsftpd starts as root and logs accounts in through PAM). The account is a system
# account made when missing, with the password given (set again at every start); its login
# folder is <folder>/served. Keeps its files in <folder> (tls/ca.pem is the authority to trust
# with --tls, made there unless tls/ holds ca.pem, server.pem and server.key; log/ the server's
# logs). Prints "PORT <n>" once the server answers, then stays in
# the foreground until it is stopped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib/serve.sh"
dir=$(realpath -m "$1"); user=$2; password=$3; shift 3
tls=0; port=
while [ $# -gt 0 ]; do
    case $1 in
        --tls) tls=1 ;;
        --port) port=$2; shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[ "$(id -u)" = 0 ] || { echo "vsftpd needs root" >&2; exit 3; }
[ -x /usr/sbin/vsftpd ] && [ -f /etc/vsftpd.conf ] || { echo "vsftpd is not installed" >&2; exit 3; }
case $user in *[!a-z0-9_-]*|'') echo "unusable account name" >&2; exit 2 ;; esac

# The account: a login shell PAM accepts (Debian's PAM file for vsftpd asks for one in
# /etc/shells), "/" for a home (vsftpd enters it before local_root), the password given. Servers
# started at the same time for one account must be given the same password.
# useradd, usermod and chpasswd refuse while another program holds the account files (tests make
# accounts side by side): each is tried again for up to 20 s.
again() {
    local _
    for _ in $(seq 1 100); do
        "$@" 2>/dev/null && return 0
        sleep 0.2
    done
    "$@"
}
has_account() { getent passwd "$user" >/dev/null; }
make_account() { has_account || useradd --system --no-create-home --home-dir / --shell /bin/sh "$user" || has_account; }
set_password() { printf '%s:%s\n' "$user" "$password" | chpasswd; }
again make_account
[ "$(getent passwd "$user" | cut -d: -f6)" = / ] || again usermod --home / "$user"
again set_password
mkdir -p "$dir/served" "$dir/log" "$dir/empty"
chown "$user:" "$dir/served"
chmod 755 "$dir" "$dir/served"
chmod 555 "$dir/empty"

configure() {
    conf="$dir/vsftpd.conf"
    # Debian's file, with the lines that name the address, paths and certificate replaced.
    sed -e 's/^listen=NO$/listen=YES/' \
        -e 's/^listen_ipv6=YES$/listen_ipv6=NO/' \
        -e 's/^#write_enable=YES$/write_enable=YES/' \
        -e "s|^secure_chroot_dir=.*|secure_chroot_dir=$dir/empty|" \
        -e '/^rsa_cert_file=/d' -e '/^rsa_private_key_file=/d' -e '/^ssl_enable=/d' \
        /etc/vsftpd.conf > "$conf"
    {
        echo "listen_address=127.0.0.1"
        echo "listen_port=$port"
        echo "local_root=$dir/served"
        echo "xferlog_file=$dir/log/xferlog"
        echo "vsftpd_log_file=$dir/log/vsftpd.log"
    } >> "$conf"
    if [ "$tls" = 1 ]; then
        {
            echo "ssl_enable=YES"
            echo "rsa_cert_file=$dir/tls/server.pem"
            echo "rsa_private_key_file=$dir/tls/server.key"
        } >> "$conf"
    else
        echo "ssl_enable=NO" >> "$conf"
    fi
    grep -q '^write_enable=YES$' "$conf" || { echo "Debian's vsftpd.conf has changed: no write_enable line" >&2; exit 3; }
}
start() { exec /usr/sbin/vsftpd "$conf"; }
answers() {
    /usr/bin/python3 - "$port" <<'PY' 2>/dev/null
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
sys.exit(0 if s.recv(4).startswith(b"220") else 1)
PY
}
[ "$tls" = 0 ] || "$here/../webdav/make-ca.sh" "$dir/tls"
serve vsftpd "$dir/log/vsftpd.log" "$port" configure start answers
