#!/usr/bin/env bash
# Runs Apache httpd with mod_dav and mod_dav_fs over HTTPS for tests and benchmarks, as Debian
# ships it: a copy of its /etc/apache2 (apache2.conf, the modules' files, its MPM and its worker
# pool, DirectorySlash On) with only the address and port, the paths, the certificate and the
# account changed; the site is Debian's default-ssl.conf with the WebDAV section of the module's
# documentation (Dav On, Basic authentication) for the served folder.
#
#   start-apache.sh <folder> <user> <password> [port]
#
# Keeps its files in <folder> (ca.pem is the authority to trust, root/ the served tree, log/
# the server's error and access logs, one line per request). Run as root, the workers run as
# Debian's www-data, which is given root/; run as another account, everything runs as it. With
# RAVLO_DAV_BASE=path the tree is served below /path/ instead of at the top. Prints "PORT <n>"
# once the server answers, then stays in the foreground until it is stopped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib/serve.sh"
dir=$(realpath -m "$1"); user=$2; password=$3; fixed=${4:-}
[ -x /usr/sbin/apache2 ] && [ -f /etc/apache2/apache2.conf ] || { echo "apache2 is not installed" >&2; exit 3; }
mkdir -p "$dir/root" "$dir/log" "$dir/run" "$dir/lock"
"$here/make-ca.sh" "$dir"
base=${RAVLO_DAV_BASE:-}
base=${base#/}; base=${base%/}

conf="$dir/apache2"
rm -rf "$conf"
mkdir -p "$conf/sites-enabled" "$conf/mods-enabled" "$conf/conf-enabled"
cp -r /etc/apache2/apache2.conf /etc/apache2/magic /etc/apache2/mods-available /etc/apache2/conf-available \
    /etc/apache2/sites-available "$conf/"
# The modules and configurations Debian enables, and those a WebDAV site over HTTPS needs (what
# a2enmod ssl dav_fs would enable).
for f in /etc/apache2/mods-enabled/*; do ln -s "../mods-available/$(basename "$f")" "$conf/mods-enabled/"; done
for f in /etc/apache2/conf-enabled/*; do ln -s "../conf-available/$(basename "$f")" "$conf/conf-enabled/"; done
for m in socache_shmcb ssl dav dav_fs; do
    for ext in load conf; do
        [ -e "$conf/mods-available/$m.$ext" ] && ln -sf "../mods-available/$m.$ext" "$conf/mods-enabled/$m.$ext"
    done
done
umask 077
/usr/bin/htpasswd -cbB "$dir/users" "$user" "$password" >/dev/null 2>&1
umask 022
location="/${base:+$base/}"
if [ -n "$base" ]; then
    documents=$dir/www
    alias="\tAlias /$base $dir/root\n"
else
    documents=$dir/root
    alias=
fi
mkdir -p "$dir/www"
if [ "$(id -u)" = 0 ]; then
    runUser=www-data
    chown -R www-data: "$dir/root/" "$dir/lock"
    chgrp www-data "$dir/users"
    chmod 640 "$dir/users"
    chmod 755 "$dir"
else
    runUser=$(id -un)
fi
export APACHE_CONFDIR="$conf" APACHE_RUN_USER="$runUser" APACHE_RUN_GROUP="$(id -gn "$runUser")" \
    APACHE_PID_FILE="$dir/run/apache2.pid" APACHE_RUN_DIR="$dir/run" APACHE_LOCK_DIR="$dir/lock" \
    APACHE_LOG_DIR="$dir/log" LANG=C
configure() {
    printf '<IfModule ssl_module>\n\tListen 127.0.0.1:%s\n</IfModule>\n' "$port" > "$conf/ports.conf"
    sed -e "s|<VirtualHost \*:443>|<VirtualHost 127.0.0.1:$port>|" \
        -e "s|^\(\s*DocumentRoot\s\).*|\1$documents|" \
        -e "s|^\(\s*SSLCertificateFile\s\).*|\1$dir/server.crt|" \
        -e "s|^\(\s*SSLCertificateKeyFile\s\).*|\1$dir/server.key|" \
        -e "s|</VirtualHost>|$alias\t<Directory $dir/root>\n\t\tDav On\n\t\tAuthType Basic\n\t\tAuthName \"Ravlo test\"\n\t\tAuthUserFile $dir/users\n\t\tRequire valid-user\n\t</Directory>\n</VirtualHost>|" \
        /etc/apache2/sites-available/default-ssl.conf > "$conf/sites-enabled/dav.conf"
    grep -q 'Dav On' "$conf/sites-enabled/dav.conf" || { echo "Debian's default-ssl.conf has changed" >&2; exit 3; }
}
start() { exec /usr/sbin/apache2 -d "$conf" -DFOREGROUND; }
answers() { curl -s -o /dev/null --cacert "$dir/ca.pem" -u "$user:$password" -X OPTIONS "https://127.0.0.1:$port$location"; }
serve apache2 "$dir/log/error.log" "$fixed" configure start answers
