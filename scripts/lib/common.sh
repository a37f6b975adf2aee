# Shared by scripts/run and scripts/test. Sourced, not run.
set -euo pipefail

RAVLO_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RAVLO_JOBS=${RAVLO_JOBS:-$(nproc 2>/dev/null || echo 2)}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs every package of scripts/lib/packages.txt that is not installed yet.
install_packages() {
    local wanted missing=()
    wanted=$(grep -v '^\s*#' "$RAVLO_TOP/scripts/lib/packages.txt" | grep -v '^\s*$')
    for p in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
        # The servers the tests and benchmarks start themselves, in the foreground on ports of
        # their own: the system services their packages start on install go again (only those
        # installed here, never a server that was there before).
        if [ -d /run/systemd/system ]; then
            for p in "${missing[@]}"; do
                case $p in
                    vsftpd|apache2|lighttpd|nginx) as_root systemctl disable --now "$p" >/dev/null 2>&1 || true ;;
                esac
            done
        fi
    fi
}

# configure_and_build <build dir> <cmake options...>
configure_and_build() {
    local dir=$1; shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$RAVLO_TOP" -B "$dir" -G Ninja "$@"
    else
        cmake -S "$RAVLO_TOP" -B "$dir" "$@" >/dev/null
    fi
    cmake --build "$dir" -j "$RAVLO_JOBS"
}
