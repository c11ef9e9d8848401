#!/usr/bin/env bash
# The Debian package from this build: dpkg reads it, its dependencies were found, and unpacked
# into an empty root it holds the program, both plug-ins with the web view helper beside each
# binary, the menu entry and the icon; the LV2 bundle is found and read by lilv's tools.
#   package_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/nuvolarium_*.deb)
info=$(dpkg-deb --info "$deb")
echo "$info" | grep -q '^ Package: nuvolarium$' || fail "package name: $info"
version=$(sed -n 's/^project(Nuvolarium VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
echo "$info" | grep -q "^ Version: $version\$" || fail "version is not $version: $info"
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
for lib in libwebkit2gtk-4.0 libgtk-3 libfftw3 libjack libasound2 libc6; do
    [[ "$depends" == *"$lib"* ]] || fail "no $lib in Depends: $depends"
done

dpkg -x "$deb" "$work/root"
usr="$work/root/usr"
for exe in bin/nuvolarium bin/nuvolarium-webview bin/nuvolarium-render \
    lib/lv2/Nuvolarium.lv2/nuvolarium-webview lib/vst3/Nuvolarium.vst3/Contents/x86_64-linux/nuvolarium-webview; do
    [ -x "$usr/$exe" ] || fail "$exe missing or not executable"
done
for file in lib/lv2/Nuvolarium.lv2/manifest.ttl lib/vst3/Nuvolarium.vst3/Contents/x86_64-linux/Nuvolarium.so \
    share/applications/nuvolarium.desktop share/icons/hicolor/scalable/apps/nuvolarium.svg share/doc/nuvolarium/manual.md; do
    [ -f "$usr/$file" ] || fail "$file missing"
done
ls "$usr"/lib/lv2/Nuvolarium.lv2/*.so >/dev/null || fail "no LV2 binary"
grep -q '^Exec=nuvolarium$' "$usr/share/applications/nuvolarium.desktop" || fail "menu entry does not start nuvolarium"
"$usr/bin/nuvolarium-render" --version | grep -q "^nuvolarium-render $version\$" || fail "the packaged renderer does not run"

export LV2_PATH="$usr/lib/lv2"
# Read whole before matching: grep -q stops early and lv2info would die of SIGPIPE under pipefail.
listed=$(lv2ls)
grep -qx 'urn:quenlor:nuvolarium' <<<"$listed" || fail "lv2ls does not list the plug-in: $listed"
described=$(lv2info 'urn:quenlor:nuvolarium' 2>&1) || fail "lv2info failed: $described"
grep -q 'Name: *Nuvolarium' <<<"$described" || fail "lv2info cannot read the plug-in: $described"
echo "package $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
