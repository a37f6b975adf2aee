#!/bin/sh
# debian_package.sh <build folder>: makes the Debian package of the build with cpack and checks
# it with dpkg-deb and lintian. The package is never installed: its files, its control data and
# its maintainer scripts are only looked at.
. "$(dirname "$0")/checks.sh"

# Compressed quickly: the package is looked into and thrown away.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAILED: cpack"
    exit 1
fi
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAILED: no package made"; exit 1; }
echo "== $deb"

dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb -I"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files" || fail "dpkg-deb -c"
grep -q '^ Package: ravlo$' "$work/info" || fail "the package is not named ravlo"
grep -q '^ Depends:.*dbus' "$work/info" || fail "the package does not depend on the bus"

for path in /usr/sbin/KXRavlod /usr/bin/RavloLoginItemInstaller /usr/bin/PackageCheck /usr/bin/SorvaneUninstaller \
    /usr/share/dbus-1/system.d/com.ravlo.KXRavlod.conf /usr/share/polkit-1/actions/com.ravlo.KXRavlod.policy \
    /usr/share/polkit-1/rules.d/50-com.ravlo.KXRavlod.rules /usr/share/doc/ravlo/copyright; do
    grep -qx "$path" "$work/files" || fail "the package lacks $path"
done
grep -Eqx '(/usr)?/lib/systemd/system/KXRavlod.service' "$work/files" || fail "the package lacks the service unit"
if grep -q '^/usr/local/' "$work/files"; then
    fail "the package holds files below /usr/local"
fi

# The maintainer scripts run the installation tools at their steps.
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control" || fail "dpkg-deb -e"
for script in preinst postinst prerm postrm; do
    [ -x "$work/control/$script" ] || { fail "no $script"; continue; }
    sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done
grep -q '/usr/bin/PackageCheck' "$work/control/preinst" || fail "preinst does not run the installation check"
grep -q 'InstallationCheck' "$work/control/preinst" || fail "preinst does not run the installation check"
grep -q 'RavloLoginItemInstaller -vendor KXHE' "$work/control/postinst" || fail "postinst does not add the login item"
grep -q "deb-systemd-invoke \"\$action\" 'KXRavlod.service'" "$work/control/postinst" || fail "postinst does not start the service"
grep -q "deb-systemd-invoke stop 'KXRavlod.service'" "$work/control/prerm" || fail "prerm does not stop the service"
grep -q 'RavloLoginItemInstaller -vendor KXHE -remove' "$work/control/prerm" || fail "prerm does not remove the login item"

# Removing keeps the plans; purging leaves nothing of the service's state. The script runs on
# a copy of the machine's folders below $work (its paths moved there, systemd out of reach).
root="$work/purge"
sed -e "s|/var/lib/ravlo|$root/var/lib/ravlo|g" -e "s|/var/log/ravlo|$root/var/log/ravlo|g" \
    -e "s|/etc/ravlo|$root/etc/ravlo|g" -e "s|/run/systemd/system|$root/no-systemd|g" \
    -e "s|/usr/bin/deb-systemd-helper|$root/no-helper|g" -e "s|systemctl|false|g" \
    "$work/control/postrm" >"$work/postrm"
for folder in DB/Catalogs Keychains Installer Daemons Mounts Vendor Flickr iPhoto old_installation_db; do
    mkdir -p "$root/var/lib/ravlo/$folder"
done
: >"$root/var/lib/ravlo/RestoreTemporaries"
: >"$root/var/lib/ravlo/DB/MasterDB.db"
mkdir -p "$root/var/log/ravlo" "$root/etc/ravlo"
: >"$root/var/log/ravlo/Ravlod.log"
sh "$work/postrm" remove || fail "postrm remove failed"
[ -f "$root/var/lib/ravlo/DB/MasterDB.db" ] || fail "postrm remove removed the plans"
sh "$work/postrm" purge || fail "postrm purge failed"
for left in "$root/var/lib/ravlo" "$root/var/log/ravlo" "$root/etc/ravlo"; do
    [ ! -e "$left" ] || fail "purging leaves $(find "$left" | sed "s|^$root||" | tr '\n' ' ')"
done
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "the package's libraries are not made known to the loader"

# The service unit starts the program the package holds.
dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards '*/systemd/system/KXRavlod.service' >"$work/unit" 2>/dev/null ||
    fail "cannot read the service unit"
grep -qx 'ExecStart=/usr/sbin/KXRavlod' "$work/unit" || fail "the unit does not start /usr/sbin/KXRavlod"

# Lintian: no error and no warning (the tags that do not fit a package of a build tree are
# overridden in the package itself, each with its reason).
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || {
    cat "$work/lintian"
    fail "lintian"
}

finish "package"
