#!/usr/bin/env bash
# Install for a user and under a prefix, then uninstall: every file lands where the desktop and
# the hosts look, each plug-in binary has the helper beside it, and uninstall leaves the tree
# exactly as it was before, files of others included.
#   install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
script="$(dirname "$0")/../tools/install.sh"
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
snapshot() { (cd "$1" && find . | sort); }

check_layout() {
    local bin="$1" lv2="$2" vst3="$3" share="$4"
    for exe in "$bin/nuvolarium" "$bin/nuvolarium-webview" "$bin/nuvolarium-render" \
        "$lv2/Nuvolarium.lv2/nuvolarium-webview" "$vst3/Nuvolarium.vst3/Contents/x86_64-linux/nuvolarium-webview"; do
        [ -x "$exe" ] || fail "$exe missing or not executable"
    done
    [ -f "$lv2/Nuvolarium.lv2/manifest.ttl" ] || fail "no LV2 manifest"
    [ -f "$vst3/Nuvolarium.vst3/Contents/x86_64-linux/Nuvolarium.so" ] || fail "no VST3 binary"
    [ -f "$share/icons/hicolor/scalable/apps/nuvolarium.svg" ] || fail "no icon"
    # Quoted as desktop entries ask, so a home folder with a space in its name works.
    grep -qxF "Exec=\"$bin/nuvolarium\"" "$share/applications/nuvolarium.desktop" ||
        fail "menu entry does not start $bin/nuvolarium: $(grep ^Exec= "$share/applications/nuvolarium.desktop")"
}

# For a user whose home folder has a space in its name, with things of others already in the same folders.
home="$work/my home"
mkdir -p "$home/.local/bin" "$home/.lv2/Other.lv2" "$home/.local/share/applications"
touch "$home/.local/bin/other" "$home/.lv2/Other.lv2/manifest.ttl" "$home/.local/share/applications/other.desktop"
before=$(snapshot "$home")
HOME="$home" XDG_DATA_HOME= "$script" install "$build" 2>/dev/null
check_layout "$home/.local/bin" "$home/.lv2" "$home/.vst3" "$home/.local/share"
HOME="$home" XDG_DATA_HOME= "$script" install "$build" 2>/dev/null # twice: replaces, leaves nothing behind
HOME="$home" XDG_DATA_HOME= "$script" uninstall 2>/dev/null
[ "$(snapshot "$home")" = "$before" ] || fail "uninstall left the home changed: $(diff <(echo "$before") <(snapshot "$home"))"

# Under a prefix, in the system layout.
prefix="$work/prefix"
mkdir -p "$prefix"
HOME="$work/nohome" "$script" install "$build" --prefix "$prefix" 2>/dev/null
check_layout "$prefix/bin" "$prefix/lib/lv2" "$prefix/lib/vst3" "$prefix/share"
[ ! -e "$work/nohome" ] || fail "a prefix install wrote into the home"
LV2_PATH="$prefix/lib/lv2" lv2ls | grep -qx 'urn:quenlor:nuvolarium' || fail "lv2ls does not find the installed bundle"
HOME="$work/nohome" "$script" uninstall --prefix "$prefix" 2>/dev/null
[ -z "$(ls -A "$prefix")" ] || fail "uninstall left files under the prefix: $(cd "$prefix" && find .)"
echo "install and uninstall leave the tree as it was"
