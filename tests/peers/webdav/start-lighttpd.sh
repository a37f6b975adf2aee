#!/usr/bin/env bash
# Runs a real WebDAV server for tests and benchmarks: lighttpd with its WebDAV module on
# 127.0.0.1, TLS with a test authority made here, Basic authentication.
#
#   start-lighttpd.sh <folder> <user> <password> [port]
#
# Keeps its files in <folder> (ca.pem is the authority to trust, root/ the served tree). With
# RAVLO_DAV_WORKERS=N in the environment it runs N worker processes instead of one. Prints
# "PORT <n>" once the server answers, then stays in the foreground until it is stopped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib/serve.sh"
dir=$(realpath -m "$1"); user=$2; password=$3; fixed=${4:-}
mkdir -p "$dir/root" "$dir/log"
"$here/make-ca.sh" "$dir"
umask 077
printf '%s:%s\n' "$user" "$password" > "$dir/users"
configure() {
    cat > "$dir/lighttpd.conf" <<CONF
server.modules = ("mod_openssl", "mod_auth", "mod_authn_file", "mod_webdav")
server.document-root = "$dir/root"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$dir/log/error.log"
server.max-request-size = 0
server.stream-request-body = 2
server.upload-dirs = ( "$dir/root" )
ssl.engine = "enable"
ssl.pemfile = "$dir/server.pem"
webdav.activate = "enable"
webdav.is-readonly = "disable"
auth.backend = "plain"
auth.backend.plain.userfile = "$dir/users"
auth.require = ( "" => ( "method" => "basic", "realm" => "Ravlo test", "require" => "valid-user" ) )
CONF
    if [ -n "${RAVLO_DAV_WORKERS:-}" ]; then
        # Several worker processes sharing the listening socket instead of one (benchmarks).
        printf 'server.max-worker = %d\n' "$RAVLO_DAV_WORKERS" >> "$dir/lighttpd.conf"
    fi
    if [ "${RAVLO_DAV_ACCESS_LOG:-0}" = 1 ]; then
        # One line per request, for the benchmarks' request counts.
        printf 'server.modules += ("mod_accesslog")\naccesslog.filename = "%s/log/access.log"\n' "$dir" >> "$dir/lighttpd.conf"
    fi
}
start() { exec /usr/sbin/lighttpd -D -f "$dir/lighttpd.conf"; }
answers() { curl -s -o /dev/null --cacert "$dir/ca.pem" -u "$user:$password" -X OPTIONS "https://127.0.0.1:$port/"; }
serve lighttpd "$dir/log/error.log" "$fixed" configure start answers
