#!/usr/bin/env bash
# Runs nginx with its WebDAV modules (dav and Debian's dav-ext) over HTTPS for tests, from
# Debian's own /etc/nginx/nginx.conf with only the paths, the address and port, the certificate
# and the account changed; its sites are replaced by one WebDAV server for the served folder
# (methods as the modules' documentation gives them, Basic authentication). Its listings keep
# names beginning with a dot out.
#
#   start-nginx.sh <folder> <user> <password> [port]
#
# Keeps its files in <folder> (ca.pem is the authority to trust, root/ the served tree, log/ its
# logs). Needs root (Debian's file runs the workers as www-data, which is given root/). Prints
# "PORT <n>" once the server answers, then stays in the foreground until it is stopped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib/serve.sh"
dir=$(realpath -m "$1"); user=$2; password=$3; fixed=${4:-}
[ "$(id -u)" = 0 ] || { echo "nginx runs its workers as www-data: root only" >&2; exit 3; }
[ -x /usr/sbin/nginx ] && [ -f /etc/nginx/nginx.conf ] && ls /etc/nginx/modules-enabled/*dav-ext* >/dev/null 2>&1 \
    || { echo "nginx or its dav-ext module is not installed" >&2; exit 3; }
mkdir -p "$dir/root" "$dir/log" "$dir/tmp"
"$here/make-ca.sh" "$dir"
umask 077
printf '%s:%s\n' "$user" "$(openssl passwd -apr1 "$password")" > "$dir/users"
umask 022
chgrp www-data "$dir/users"
chmod 640 "$dir/users"
chown -R www-data: "$dir/root/" "$dir/tmp"
chmod 755 "$dir"
sed -e "s|^pid .*|pid $dir/nginx.pid;|" \
    -e "s|^error_log .*|error_log $dir/log/error.log;|" \
    -e "s|access_log .*|access_log $dir/log/access.log;|" \
    -e '/include \/etc\/nginx\/conf.d\/\*.conf;/d' \
    -e "s|include /etc/nginx/sites-enabled/\*;|include $dir/site.conf;|" \
    /etc/nginx/nginx.conf > "$dir/nginx.conf"
configure() {
    cat > "$dir/site.conf" <<CONF
server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $dir/server.crt;
    ssl_certificate_key $dir/server.key;
    root $dir/root;
    client_body_temp_path $dir/tmp;
    client_max_body_size 0;
    location / {
        auth_basic "Ravlo test";
        auth_basic_user_file $dir/users;
        dav_methods PUT DELETE MKCOL COPY MOVE;
        dav_ext_methods PROPFIND OPTIONS;
    }
}
CONF
    grep -q "include $dir/site.conf;" "$dir/nginx.conf" || { echo "Debian's nginx.conf has changed" >&2; exit 3; }
}
start() { exec /usr/sbin/nginx -c "$dir/nginx.conf" -g 'daemon off;'; }
answers() { curl -s -o /dev/null --cacert "$dir/ca.pem" -u "$user:$password" -X OPTIONS "https://127.0.0.1:$port/"; }
serve nginx "$dir/log/error.log" "$fixed" configure start answers
