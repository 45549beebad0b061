#!/usr/bin/env bash
# Makes the Debian package from the build in build/ (made first by scripts/build.sh when there is
# none; an existing one is reused, only what changed since is built), checks it with lintian and
# desktop-file-validate, installs it with dpkg into a throw-away root and checks the files it put
# there. The package is left in build/package/; install it with
#   sudo apt install ./build/package/varek-switcher_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  bash scripts/build.sh
fi
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# ccache's depend mode, as scripts/build.sh says.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# What the package carries, up to date (and the packaging rules read again when they changed).
cmake --build build --parallel "${QV_JOBS:-$(nproc)}" \
  --target switcher qv-html-host gstqvndi qv_pictures qv_package_files
rm -rf build/package
mkdir -p build/package
# From the same build folder: cpack (with Ninja) builds nothing, it installs the program's
# component into its staging folder, strips it and packs it.
(cd build && cpack -G DEB -B "$root/build/package" >package/cpack.log 2>&1) || {
  cat build/package/cpack.log >&2
  exit 1
}
deb=$(ls build/package/*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends

status=0
# No errors (warnings and notes are shown).
lintian --fail-on error --tag-display-limit 0 "$deb" || status=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/x"
desktop-file-validate "$scratch/x/usr/share/applications/varek-switcher.desktop" || status=1

# Installed with dpkg into an empty root: its own database, the dependencies not looked at.
target="$scratch/root"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
touch "$target/var/lib/dpkg/status"
if ! dpkg --root="$target" --log=/dev/null --force-depends --force-not-root -i "$deb" \
  >"$scratch/dpkg.log" 2>&1; then
  cat "$scratch/dpkg.log" >&2
  status=1
fi
dpkg --root="$target" -s varek-switcher | grep -q '^Status: install ok installed' || status=1
expected=(
  usr/bin/switcher
  usr/lib/varek-switcher/qv-html-host
  usr/lib/varek-switcher/gstreamer-1.0/libgstqvndi.so
  usr/lib/varek-switcher/modules/libqv_pictures.so
  usr/share/varek-switcher/sets/studio/set.json
  usr/share/applications/varek-switcher.desktop
  usr/share/icons/hicolor/scalable/apps/varek-switcher.svg
  usr/share/doc/varek-switcher/copyright
  usr/share/doc/varek-switcher/NOTICES
  usr/share/doc/varek-switcher/changelog.gz
  usr/share/doc/varek-switcher/user-guide.md
  usr/share/doc/varek-switcher/API.md
  usr/share/man/man1/switcher.1.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/varek-switcher.png")
done
for f in "${expected[@]}"; do
  [ -e "$target/$f" ] || { echo "package: $f is missing" >&2; status=1; }
done
# The stand-ins are never in the package.
for f in libndi.so.6 libomt.so libvmx.so qv-ndi-standin; do
  [ ! -e "$target/usr/lib/varek-switcher/$f" ] || { echo "package: carries stand-in $f" >&2; status=1; }
done
# The programs are the installed ones: found and runnable from where dpkg put them.
[ -x "$target/usr/bin/switcher" ] && [ -x "$target/usr/lib/varek-switcher/qv-html-host" ] || status=1
# The NDI elements' plug-in file loads as GStreamer plug-in from where it is installed.
GST_REGISTRY="$scratch/registry.bin" gst-inspect-1.0 \
  "$target/usr/lib/varek-switcher/gstreamer-1.0/libgstqvndi.so" >"$scratch/inspect.txt" 2>&1 &&
  grep -q ndisrc "$scratch/inspect.txt" || {
  echo "package: the NDI plug-in does not load:" >&2
  cat "$scratch/inspect.txt" >&2
  status=1
}
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || {
  echo "package: Depends lacks what dpkg-shlibdeps finds" >&2
  status=1
}
[ "$status" -eq 0 ] && echo "package: checked"
exit $status
