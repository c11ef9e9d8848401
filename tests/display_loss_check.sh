#!/usr/bin/env bash
# A host whose display goes away while the plug-in is loaded, as when a desktop session ends or an
# ssh -X link drops: jalv's console host on a display of the test's own, playing a chord; the
# display is killed; jalv is still running and still playing.
#   display_loss_check.sh LV2_DIR PROBE_TOOL
# Also checks that an instance with no editor holds no connection to the display at all.
# Exit 77 (skipped) when a host package is missing.
set -uo pipefail

lv2_dir="$1" probe="$2"
uri=urn:quenlor:nuvolarium
work="$(mktemp -d /tmp/nvl-display-loss.XXXXXX)"
pids=()
cleanup() {
    stop_processes "${pids[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2; done
    exit 1
}
source "$(dirname "$0")/support/headless.sh"

require_tools "jalv, jackd2, jack-tools, xvfb, iproute2" jalv jackd jack_lsp jack_connect jack_midiseq Xvfb ss
export LV2_PATH="$lv2_dir"

start_display 1280x800x24
display_pid=${pids[-1]}
start_jack "nvl-display-loss-$$"

# Console jalv reads commands from its standard input: a pipe that stays open keeps it running.
mkfifo "$work/commands"
sleep 600 >"$work/commands" &
pids+=($!)
HOME="$work" jalv -n nvl-loss "$uri" <"$work/commands" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)
wait_for 30 sh -c "jack_lsp | grep -q '^nvl-loss:audio_out_2\$'" || fail "jalv did not come up"

jack_midiseq nvl-seq 96000 0 48 90000 0 55 90000 0 60 90000 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c "jack_lsp | grep -q '^nvl-seq:out\$'" || fail "no sequencer"
jack_connect nvl-seq:out nvl-loss:in || fail "cannot connect the sequencer"

# The X server's end of every connection to it names its socket; the client's end is jalv's.
x_socket="/tmp/.X11-unix/X${DISPLAY#:}"
connections_to_display() {
    local inodes
    inodes=$(find "/proc/$jalv_pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n' | sort -u)
    ss -xpn 2>/dev/null | awk -v sock="$x_socket" 'index($5, sock) { print $8 }' | sort -u | comm -12 - <(echo "$inodes")
}
sleep 2
[ -z "$(connections_to_display)" ] || fail "an instance with no editor is connected to the display"

before="$("$probe" 2 nvl-loss:audio_out_1 nvl-loss:audio_out_2)" || fail "probe: $before"
echo "before the display went: $before"

kill -KILL "$display_pid"
wait "$display_pid" 2>/dev/null
sleep 2
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended with its display"

after="$("$probe" 4 nvl-loss:audio_out_1 nvl-loss:audio_out_2)" || fail "probe: $after"
echo "after the display went: $after"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended with its display"
read -r _ frames _ _ _ rms _ _ _ nonfinite <<<"$after"
[ "$frames" -ge 150000 ] || fail "heard only $frames frames after the display went"
[ "$nonfinite" -eq 0 ] || fail "$nonfinite non-finite samples"
awk -v r="$rms" 'BEGIN { exit !(r > -50) }' || fail "jalv went silent after the display went (RMS $rms dBFS)"
echo "jalv plays on without its display"
