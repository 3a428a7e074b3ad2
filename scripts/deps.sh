# Sourced by the other scripts. need_packages PKG... installs, with apt-get,
# those Debian packages that are not installed yet (as root, or through sudo).
# need_i386 adds the i386 architecture that Wine's 32-bit part comes from.

hv_apt() {
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get "$@"
    else
        sudo DEBIAN_FRONTEND=noninteractive apt-get "$@"
    fi
}

hv_apt_updated=0
hv_apt_update() {
    if [ "$hv_apt_updated" -eq 0 ]; then
        hv_apt update -qq
        hv_apt_updated=1
    fi
}

need_i386() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
        hv_apt_updated=0
    fi
}

need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "installing: ${missing[*]}" >&2
        hv_apt_update
        hv_apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The number of parallel build jobs: every core, at least one.
hv_jobs() { nproc 2>/dev/null || echo 2; }
