#!/usr/bin/env bash
# Puts the built program and plug-ins where the desktop and the hosts look for them, and takes
# away exactly what it put there (a manifest of every file and every directory it made).
#   tools/install.sh install BUILD_DIR [--prefix DIR]
#   tools/install.sh uninstall [--prefix DIR]
# Without --prefix, for the current user: ~/.local/bin, ~/.lv2, ~/.vst3, ~/.local/share.
# With --prefix DIR, the system layout under DIR: bin, lib/lv2, lib/vst3, share.
set -euo pipefail

usage() { sed -n '4,5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

action="${1:-}"
shift || true
build=""
if [ "$action" = install ]; then
    [ $# -gt 0 ] || usage
    build="$1"
    shift
elif [ "$action" != uninstall ]; then
    usage
fi
prefix=""
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) [ $# -ge 2 ] || usage; prefix="$2"; shift 2 ;;
        --prefix=*) prefix="${1#*=}"; shift ;;
        *) echo "install: unknown argument: $1" >&2; usage ;;
    esac
done

if [ -n "$prefix" ]; then
    prefix="$(realpath -m "$prefix")"
    bin="$prefix/bin" lv2="$prefix/lib/lv2" vst3="$prefix/lib/vst3" share="$prefix/share"
else
    bin="$HOME/.local/bin" lv2="$HOME/.lv2" vst3="$HOME/.vst3" share="${XDG_DATA_HOME:-$HOME/.local/share}"
fi
manifest="$share/nuvolarium/install-manifest"

log() { printf '\033[1m[install]\033[0m %s\n' "$*" >&2; }

uninstall() {
    [ -f "$manifest" ] || { log "nothing installed here (no $manifest)"; return 0; }
    local kind path dirs=()
    while IFS=' ' read -r kind path; do
        case "$kind" in
            f) rm -f -- "$path" ;;
            d) dirs+=("$path") ;;
        esac
    done < "$manifest"
    rm -f -- "$manifest"
    # Made by install, deepest first, and only if nothing else has moved in since.
    local i
    for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
        rmdir -- "${dirs[i]}" 2>/dev/null || true
    done
    log "removed what was installed under ${prefix:-your home}"
}

# Creates DIR and its missing parents, recording each one made in RECORD.
make_dir() {
    local dir="$1" record="$2" missing=()
    while [ ! -d "$dir" ]; do
        missing=("$dir" "${missing[@]}")
        dir="$(dirname "$dir")"
    done
    local d
    for d in "${missing[@]}"; do
        mkdir -- "$d"
        echo "d $d" >> "$record"
    done
}

# One argument of a desktop entry's Exec key: in double quotes, with ", `, $ and \ escaped by a
# backslash, and then every backslash doubled as the key's string value asks ("%" is doubled too).
desktop_quote() {
    local arg="$1"
    arg="${arg//\\/\\\\}"
    arg="${arg//\"/\\\"}"
    arg="${arg//\`/\\\`}"
    arg="${arg//\$/\\\$}"
    arg="${arg//%/%%}"
    arg="${arg//\\/\\\\}"
    printf '"%s"' "$arg"
}

install_files() {
    [ -f "$build/CMakeCache.txt" ] || { log "no build in $build"; exit 1; }
    [ -f "$manifest" ] && uninstall # a fresh install replaces the last one whole
    stage="$(mktemp -d)" record="$(mktemp)"
    trap 'rm -rf "$stage" "$record"' EXIT
    cmake --install "$build" --prefix "$stage" --strip >/dev/null

    local pair from to file dest
    for pair in "bin:$bin" "lib/lv2:$lv2" "lib/vst3:$vst3" "share:$share"; do
        from="$stage/${pair%%:*}" to="${pair#*:}"
        [ -d "$from" ] || continue
        while IFS= read -r -d '' file; do
            dest="$to/${file#"$from"/}"
            make_dir "$(dirname "$dest")" "$record"
            cp -P --preserve=mode -- "$file" "$dest"
            echo "f $dest" >> "$record"
        done < <(find "$from" \( -type f -o -type l \) -print0 | sort -z)
    done

    # The menu entry starts the program by its full path, so ~/.local/bin need not be on PATH;
    # quoted as the desktop entry format asks, so a path with spaces or quotes works.
    local exec
    exec="$(desktop_quote "$bin/nuvolarium")"
    awk -v line="Exec=$exec" '/^Exec=/ { print line; next } { print }' "$share/applications/nuvolarium.desktop" \
        >"$stage/entry" && cat "$stage/entry" >"$share/applications/nuvolarium.desktop"

    make_dir "$(dirname "$manifest")" "$record"
    cp "$record" "$manifest"
    log "installed:"
    printf '  %s\n' "$bin/nuvolarium (with nuvolarium-webview and nuvolarium-render)" \
        "$lv2/Nuvolarium.lv2" "$vst3/Nuvolarium.vst3" \
        "$share/applications/nuvolarium.desktop" "$share/icons/hicolor/scalable/apps/nuvolarium.svg" \
        "$manifest (what uninstall removes)" >&2
    case ":$PATH:" in *":$bin:"*) ;; *) log "note: $bin is not on your PATH" ;; esac
}

case "$action" in
    install) install_files ;;
    uninstall) uninstall ;;
esac
