#!/bin/bash
# check_package.sh BUILD WORK STRAY_ALGORITHM
#
# Makes BUILD's Debian packages in WORK/debs and checks them:
#  - each package's dependencies were read from its binaries;
#  - lintian finds no error, and no warning but those docs/install.md explains;
#  - installed with dpkg into WORK/root, a throwaway root with a package
#    database of its own (the maintainer scripts run outside a chroot, with
#    DPKG_ROOT set, as dpkg's --force-script-chrootless has them), the
#    stations' system user is made there, /usr/bin/zthost --version and the
#    installed demo run from it with nothing set, its shipped algorithm
#    winning over STRAY_ALGORITHM put on LD_LIBRARY_PATH under the same name,
#    and systemd-analyze verifies the unit;
#  - removed with dpkg -r, every file the packages brought is gone.
# Nothing outside WORK is written: the machine is left as it was found.
set -euo pipefail

build=$1
work=$2
stray=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/debs"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
shopt -s nullglob
debs=("$work"/debs/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "cpack made ${#debs[@]} packages, not 3: ${debs[*]}"
deb_of() {
    local d
    for d in "${debs[@]}"; do
        if [[ $(dpkg-deb -f "$d" Package) == "$1" ]]; then echo "$d"; fi
    done
}
runtime=$(deb_of libztcorectrl0)
hosts=$(deb_of ztcorectrl)
dev=$(deb_of libztcorectrl-dev)
[ -n "$runtime" ] && [ -n "$hosts" ] && [ -n "$dev" ] || fail "packages: $(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done)"

# Dependencies from the binaries: Qt's libraries and libc for the library,
# the MQTT client library for the hosts, none of them written by hand.
depends() { dpkg-deb -f "$1" Depends; }
[[ $(depends "$runtime") == *libqt5core5a* && $(depends "$runtime") == *libc6* ]] \
    || fail "libztcorectrl0 Depends: $(depends "$runtime")"
[[ $(depends "$hosts") == *libmosquitto1* && $(depends "$hosts") == *"libztcorectrl0 (= "* ]] \
    || fail "ztcorectrl Depends: $(depends "$hosts")"
# The plug-ins in their folder, none in the loader's path.
dpkg-deb -c "$runtime" | awk '{print $6}' | grep -q '^\./usr/lib/ztCoreCtrl/plugins/libvxCam_100\.so$' \
    || fail "vxCam_100 is not in usr/lib/ztCoreCtrl/plugins"
if dpkg-deb -c "$runtime" | awk '{print $6}' | grep -E '^\./usr/lib/(x86_64-linux-gnu/)?libvx'; then
    fail "a plug-in in the system loader's path"
fi

# lintian: the warnings docs/install.md explains, nothing else.
if command -v lintian >/dev/null; then
    explained='initial-upload-closes-no-bugs|maintscript-calls-ldconfig'
    lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || true
    if grep -E '^[EW]: ' "$work/lintian.log" | grep -Ev ": ($explained)( |$)"; then
        fail "lintian"
    fi
    echo "lintian: $(grep -c '^W: ' "$work/lintian.log") explained warnings, no error"
else
    echo "lintian is not installed: the packages are not linted (apt-get install lintian)"
fi

# The throwaway root, with a package database of its own.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/etc"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The library package's ldconfig call (CPack's) would rebuild this machine's
# cache, not the root's: a stand-in records it instead.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "ldconfig $*" >>"%s/ldconfig.calls"\n' "$work" >"$work/bin/ldconfig"
chmod +x "$work/bin/ldconfig"
dpkg_root() {
    PATH="$work/bin:$PATH" dpkg --root="$root" --force-script-chrootless --force-depends \
        --log="$work/dpkg.log" "$@"
}
dpkg_root -i "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
grep -q '^ztcorectrl:' "$root/etc/passwd" || fail "the postinst made no ztcorectrl user: $(cat "$root/etc/passwd" 2>&1)"

# Run from the root as installed: no LD_LIBRARY_PATH, nothing set.
zthost=$root/usr/bin/zthost
version=$(env -u LD_LIBRARY_PATH "$zthost" --version 2>&1) || fail "zthost --version: $version"
[[ $version == *"$(dpkg-deb -f "$hosts" Version | cut -d- -f1)"* ]] || fail "zthost --version: $version"
echo "installed zthost --version: $version"
demo=$root/usr/share/doc/ztCoreCtrl/examples/demo
run_demo() {
    local results=$1; shift
    env "$@" QT_QPA_PLATFORM=offscreen "$zthost" --workdir "$demo" --frames 3 --seconds 30 \
        --results "$results" --history "$results.sqlite" >"$results.out" 2>&1 || { cat "$results.out"; fail "the installed demo ($*)"; }
    grep -q '"verdict"' "$results" || fail "the installed demo wrote no verdicts ($*): $(head -c 300 "$results")"
}
run_demo "$work/results.jsonl" -u LD_LIBRARY_PATH
# A stray file of the shipped algorithm's name on the loader's path, which
# gives no verdict: the shipped one in the plug-in folder is still the one.
mkdir -p "$work/stray"
cp "$stray" "$work/stray/libvxAlgorithm.so"
run_demo "$work/results-stray.jsonl" LD_LIBRARY_PATH="$work/stray"
listing=$(env LD_LIBRARY_PATH="$work/stray" "$zthost" --list-plugins --workdir "$demo" 2>&1 || true)
[[ $listing == *"$root/usr/lib/ztCoreCtrl/plugins/libvxAlgorithm.so"* ]] \
    || fail "--list-plugins does not name the shipped algorithm: $listing"
echo "installed demo: $(wc -l <"$work/results.jsonl") results, the shipped algorithm before a stray one"

# The unit, as systemd reads it (its ExecStart is looked up in the root).
unit=$root/usr/lib/systemd/system/zthost@.service
[ -f "$unit" ] || fail "no zthost@.service"
if command -v systemd-analyze >/dev/null; then
    [ -d /run/systemd/system ] || echo "systemd is not running here (a container): the unit file is verified offline"
    mkdir -p "$work/unit"
    sed "s|/usr/bin/zthost|$zthost|" "$unit" >"$work/unit/zthost@station.service"
    if ! SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/unit/zthost@station.service" \
        >"$work/verify.log" 2>&1; then
        cat "$work/verify.log"
        fail "systemd-analyze verify"
    fi
    if [ -s "$work/verify.log" ]; then cat "$work/verify.log"; fail "systemd-analyze verify said something"; fi
    echo "systemd-analyze verify: the unit is clean"
else
    echo "systemd-analyze is not installed: the unit is not verified"
fi

# Removed: every file the packages brought is gone.
dpkg-deb -c "$runtime" | awk '$1 !~ /^d/ {print $6}' >"$work/files"
dpkg-deb -c "$hosts" | awk '$1 !~ /^d/ {print $6}' >>"$work/files"
dpkg-deb -c "$dev" | awk '$1 !~ /^d/ {print $6}' >>"$work/files"
dpkg_root -r libztcorectrl-dev ztcorectrl libztcorectrl0 >"$work/remove.log" 2>&1 \
    || { cat "$work/remove.log"; fail "dpkg -r"; }
left=0
while read -r file; do
    if [ -e "$root/${file#./}" ] || [ -L "$root/${file#./}" ]; then echo "left behind: ${file#./}"; left=1; fi
done <"$work/files"
[ $left -eq 0 ] || fail "dpkg -r left files"
for folder in usr/lib/ztCoreCtrl usr/share/doc/ztCoreCtrl usr/include/ztCoreCtrl; do
    [ ! -e "$root/$folder" ] || fail "dpkg -r left $folder"
done
echo "dpkg -r: all $(wc -l <"$work/files") files gone"
