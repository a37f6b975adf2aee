#!/bin/sh
# install_tree.sh <build folder>: installs the build below a temporary root (DESTDIR) with the
# configured prefix and with another one, and checks that the files the bus, polkitd and
# systemd read land in the system's folders whatever the prefix, naming the programs where the
# prefix put them.
. "$(dirname "$0")/checks.sh"

expect_file() {
    [ -f "$1" ] || fail "missing $1"
}

expect_no_entry() {
    [ ! -e "$1" ] || fail "$1 should not be installed"
}

unit_of() {
    for folder in "$1/lib/systemd/system" "$1/usr/lib/systemd/system"; do
        if [ -f "$folder/KXRavlod.service" ]; then
            echo "$folder/KXRavlod.service"
            return
        fi
    done
}

check_tree() {
    root=$1
    prefix=$2
    echo "== installed below $root with the prefix $prefix"
    expect_file "$root$prefix/sbin/KXRavlod"
    expect_file "$root$prefix/bin/RavloLoginItemInstaller"
    expect_file "$root$prefix/bin/PackageCheck"
    expect_file "$root/usr/share/dbus-1/system.d/com.ravlo.KXRavlod.conf"
    expect_file "$root/usr/share/polkit-1/actions/com.ravlo.KXRavlod.policy"
    expect_file "$root/usr/share/polkit-1/actions/com.ravlo.SorvaneUninstaller.policy"
    expect_file "$root/usr/share/polkit-1/rules.d/50-com.ravlo.KXRavlod.rules"
    if [ "$prefix" != /usr ]; then
        expect_no_entry "$root$prefix/share/dbus-1"
        expect_no_entry "$root$prefix/share/polkit-1"
        expect_no_entry "$root$prefix/lib/systemd"
    fi
    unit=$(unit_of "$root")
    if [ -z "$unit" ]; then
        fail "no KXRavlod.service in a folder systemd reads"
    else
        grep -qx "ExecStart=$prefix/sbin/KXRavlod" "$unit" || fail "$unit does not start $prefix/sbin/KXRavlod: $(grep ExecStart "$unit")"
    fi
    grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/bin/SorvaneUninstaller</annotate>" \
        "$root/usr/share/polkit-1/actions/com.ravlo.SorvaneUninstaller.policy" ||
        fail "the uninstaller's action does not name $prefix/bin/SorvaneUninstaller"
    # The list of installed files names them as the machine will see them.
    manifest="$root$prefix/lib/ravlo/install_manifest.txt"
    expect_file "$manifest"
    if [ -f "$manifest" ]; then
        grep -qx "/usr/share/dbus-1/system.d/com.ravlo.KXRavlod.conf" "$manifest" || fail "the manifest lacks the bus policy"
        if grep -q "^$root" "$manifest"; then
            fail "the manifest names paths below the temporary root"
        fi
    fi
}

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/configured" cmake --install "$build" >"$work/configured.log" 2>&1 || { cat "$work/configured.log"; fail "cmake --install"; }
check_tree "$work/configured" "$configured"

DESTDIR="$work/opt" cmake --install "$build" --prefix /opt/ravlo >"$work/opt.log" 2>&1 || { cat "$work/opt.log"; fail "cmake --install --prefix /opt/ravlo"; }
check_tree "$work/opt" /opt/ravlo

finish "installed tree"
