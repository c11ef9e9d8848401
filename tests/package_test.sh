#!/usr/bin/env bash
# The Debian package from this build: dpkg reads it, its dependencies were found, and unpacked
# into an empty root it holds the program, both plug-ins with the web view helper beside each
# binary, the menu entry and the icon; the LV2 bundle is found and read by lilv's tools. Like
# Debian's own packages, its binaries are stripped, it has a copyright file and a changelog, the
# installed documents' pictures and links resolve, and lintian finds no error in it.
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
    share/applications/nuvolarium.desktop share/icons/hicolor/scalable/apps/nuvolarium.svg share/doc/nuvolarium/docs/manual.md \
    share/doc/nuvolarium/copyright share/doc/nuvolarium/changelog.gz; do
    [ -f "$usr/$file" ] || fail "$file missing"
done
ls "$usr"/lib/lv2/Nuvolarium.lv2/*.so >/dev/null || fail "no LV2 binary"
grep -q '^Exec=nuvolarium$' "$usr/share/applications/nuvolarium.desktop" || fail "menu entry does not start nuvolarium"
while IFS= read -r -d '' file; do
    if file -b "$file" | grep -q '^ELF.*not stripped'; then fail "${file#"$usr"/} is not stripped"; fi
done < <(find "$usr" -type f -print0)
# Every relative link and picture of the installed documents names a file of the package.
for doc in "$usr"/share/doc/nuvolarium/README.md "$usr"/share/doc/nuvolarium/docs/manual.md; do
    while IFS= read -r target; do
        [ -e "$(dirname "$doc")/$target" ] || fail "${doc#"$usr"/} links to $target, which is not installed"
    done < <(grep -o '](\([^)#]*\))' "$doc" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:' | sort -u)
done
"$usr/bin/nuvolarium-render" --version | grep -q "^nuvolarium-render $version\$" || fail "the packaged renderer does not run"

export LV2_PATH="$usr/lib/lv2"
# Read whole before matching: grep -q stops early and lv2info would die of SIGPIPE under pipefail.
listed=$(lv2ls)
grep -qx 'urn:quenlor:nuvolarium' <<<"$listed" || fail "lv2ls does not list the plug-in: $listed"
described=$(lv2info 'urn:quenlor:nuvolarium' 2>&1) || fail "lv2info failed: $described"
grep -q 'Name: *Nuvolarium' <<<"$described" || fail "lv2info cannot read the plug-in: $described"
if command -v lintian >/dev/null; then
    report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $report"
    echo "lintian: $(grep -c '^E:' <<<"$report") errors, $(grep -c '^W:' <<<"$report") warnings${report:+
$report}"
else
    echo "lintian is not installed (./nvl setup installs it): not run"
fi
echo "package $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
