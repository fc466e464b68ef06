#!/usr/bin/env bash
# The Debian package, made from this build: lintian finds no error in it, its desktop entry
# and metainfo validate, and unpacked into a throwaway root every file it lists is there,
# every link lands inside the root, the programs start from the root's bin/, GStreamer finds
# the camera plug-in in the root's plug-in folder and the manual pages format cleanly.
# Usage: package_test.sh <source-dir> <build-dir>
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"; sed 's/^/    /' "$work/out" | tail -n 40
    failures=$((failures + 1))
  fi
}

deb=$("$src/scripts/package" --no-build --out "$work" "$build" | tail -n 1)
[ -f "$deb" ] || { echo "FAILED: scripts/package made no package"; exit 1; }
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

check "lintian reports no error" lintian --fail-on error --suppress-tags spelling-error-in-binary "$deb"
check "the package names itself orvane at the build's version" sh -c '
  test "$(dpkg-deb -f "$1" Package)" = orvane &&
  test "$(dpkg-deb -f "$1" Version)" = "$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$2/CMakeCache.txt")"' _ "$deb" "$build"

root="$work/root"
check "the package unpacks" dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./##; s#/$##' | grep -v '^$' >"$work/listed"
check "every file it lists is in the root, and every link lands in the root on a file" sh -c '
  root=$1; bad=0
  while read -r p; do
    if [ -L "$root/$p" ]; then
      target=$(readlink -f "$root/$p")
      case $target in "$root"/*) ;; *) echo "$p leaves the root: $target"; bad=1 ;; esac
      [ -f "$target" ] || { echo "$p points at nothing"; bad=1; }
    elif [ ! -e "$root/$p" ]; then
      echo "missing: $p"; bad=1
    fi
  done <"$2"
  exit $bad' _ "$root" "$work/listed"
for f in usr/bin/orvane usr/bin/orvane_cli usr/libexec/orvane/libwebgpu_wrapper.so \
    usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstorvanevcam.so \
    usr/libexec/orvane/vcam-filter/libgstorvanevcam.so usr/share/applications/orvane.desktop \
    usr/share/metainfo/com.orvane.desktop.metainfo.xml usr/share/icons/hicolor/scalable/apps/orvane.svg \
    usr/share/man/man1/orvane.1.gz usr/share/man/man1/orvane_cli.1.gz usr/share/doc/orvane/copyright; do
  check "it holds $f" test -e "$root/$f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  check "its ${size} px icon is ${size} x ${size}" sh -c \
    'test "$(identify -format "%w x %h" "$1")" = "$2 x $2"' _ "$root/usr/share/icons/hicolor/${size}x${size}/apps/orvane.png" "$size"
done
check "no file in it carries debug information" sh -c '
  for f in "$1"/usr/libexec/orvane/* "$1"/usr/lib/x86_64-linux-gnu/gstreamer-1.0/*.so; do
    [ -f "$f" ] || continue
    if readelf -S "$f" | grep -q "\.debug_info"; then echo "$f has debug information"; exit 1; fi
  done' _ "$root"

check "the desktop entry validates" desktop-file-validate "$root/usr/share/applications/orvane.desktop"
check "the desktop entry's name, icon and program are the launch-at-login entry's" sh -c '
  e=$1
  grep -qx "Name=Orvane" "$e" && grep -qx "Icon=orvane" "$e" && grep -qx "Exec=orvane" "$e"' _ \
  "$root/usr/share/applications/orvane.desktop"
check "the metainfo validates" appstreamcli validate --no-net "$root/usr/share/metainfo/com.orvane.desktop.metainfo.xml"
check "the metainfo names the release" grep -q "<release version=\"$(dpkg-deb -f "$deb" Version)\"" \
  "$root/usr/share/metainfo/com.orvane.desktop.metainfo.xml"
for page in orvane orvane_cli; do
  check "the manual page of $page formats without a warning" sh -c '
    out=$(zcat "$1" | groff -man -Tutf8 -ww -z 2>&1); [ -z "$out" ] || { echo "$out"; exit 1; }' _ \
    "$root/usr/share/man/man1/$page.1.gz"
done
check "orvane_cli's manual page holds its usage text" sh -c \
  'zcat "$1" | grep -q "mcp\\\\-bridge"' _ "$root/usr/share/man/man1/orvane_cli.1.gz"

check "orvane_cli runs from the root's bin/" sh -c '"$1/usr/bin/orvane_cli" --version | grep -q "^orvane_cli "' _ "$root"
check "GStreamer finds the camera plug-in in the root's plug-in folder" env \
  GST_PLUGIN_SYSTEM_PATH_1_0="$root/usr/lib/x86_64-linux-gnu/gstreamer-1.0" GST_PLUGIN_PATH_1_0= \
  GST_REGISTRY_1_0="$work/registry.bin" gst-inspect-1.0 orvanevcamsrc
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  check "its $script is a shell script that reads cleanly" sh -n "$work/control/$script"
done
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the package failed"
  exit 1
fi
echo "every check of the package passed"
