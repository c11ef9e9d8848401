#!/usr/bin/env bash
# The LV2 in Debian's own host, jalv, on a JACK server of the test's own (dummy backend):
#   lv2_host_check.sh LV2_DIR PROBE_TOOL LV2_HOST_TOOL
# 1. jalv is told every value the instance starts with, also when the user's program 0 is not the
#    factory's (the description can only hold the factory's).
# 2. A looping chord sounds, with CPU hogs running, and stays clean: no non-finite sample, nothing
#    past full scale, no runaway.
# 3. Each label a host offers for "Osc A wave" plays that wave.
# 4. A state saved by a host (lilv, as jalv and other lilv hosts save it) comes back in a new jalv
#    instance, and jalv is told its values.
# Exit 77 (skipped) when a host package is missing.
set -uo pipefail

lv2_dir="$1" probe="$2" lv2host="$3"
uri=urn:quenlor:nuvolarium
work="$(mktemp -d /tmp/nvl-lv2host.XXXXXX)"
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

require_tools "jalv, jackd2, jack-tools, xvfb" jalv.gtk3 jackd jack_lsp jack_connect jack_midiseq Xvfb
[ -f "$lv2_dir/Nuvolarium.lv2/dsp.ttl" ] || fail "no bundle in $lv2_dir"
export LV2_PATH="$lv2_dir"

# jalv's console shows no parameter values (it lists every parameter as 0), so the check runs its
# generic controls on a display of our own and reads what the plug-in tells them from its dump.
start_display 1280x800x24
start_jack "nvl-lv2host-$$"

# Starts jalv as JACK client $1 in home $2 with the remaining jalv arguments; the messages between
# the plug-in and jalv's controls go to $work/$1.log.
start_jalv() {
    local name=$1 home=$2; shift 2
    HOME="$home" stdbuf -oL jalv.gtk3 -g -d -n "$name" -x "$@" "$uri" >"$work/$name.log" 2>&1 &
    jalv_pid=$!
    pids+=($jalv_pid)
    wait_for 30 sh -c "jack_lsp | grep -q '^$name:audio_out_2\$'" || fail "jalv ($name) did not come up"
}
stop() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

# The value the plug-in last told jalv for parameter $2, from log $1 (empty if none).
told() {
    awk -v prop="<$uri:$2>" '
        /^## / { fromPlugin = /Plugin => UI/ }
        fromPlugin && /patch:property/ && index($0, prop) { want = 1; next }
        want && /patch:value/ { gsub(/[^0-9.eE+-]/, "", $2); value = $2; want = 0 }
        END { print value }' "$1"
}
# Waits up to 15 s for the plug-in to tell jalv (log $1) that parameter $2 is $3.
expect_told() {
    local log=$1 id=$2 want=$3 got=""
    for _ in $(seq 150); do
        got="$(told "$log" "$id")"
        [ -n "$got" ] && awk -v a="$got" -v b="$want" 'BEGIN { d = a - b; m = b < 0 ? -b : b; m = m < 1 ? 1 : m; exit !(d < 1e-4 * m && d > -1e-4 * m) }' && return 0
        sleep 0.1
    done
    fail "jalv was told $id = ${got:-nothing}, expected $want"
}

# 1. A user's program 0 that differs from the factory's in a level and a choice.
home1="$work/home1"
for folder in "$home1/.config/Application Support/Quenlor/Nuvolarium" "$home1/.local/share/Quenlor/Nuvolarium"; do
    mkdir -p "$folder"
    printf '{ "patches": { "0": { "name": "Mine", "params": { "aS": 0.33, "oscBWave": 2, "cutoff": 2345 } } } }\n' \
        >"$folder/UserPatches.json"
done
start_jalv nvl-start "$home1"
expect_told "$work/nvl-start.log" aS 0.33
expect_told "$work/nvl-start.log" oscBWave 2
expect_told "$work/nvl-start.log" cutoff 2345
expect_told "$work/nvl-start.log" joyX 0.5 # not part of a program, told all the same
stop "$jalv_pid"
echo "start values: told"

# 2. A looping chord (C3 G3 C4, 2 s on and 2 s off) under CPU load.
home="$work/home"
mkdir -p "$home"
start_jalv nvl-chord "$home"
jack_midiseq nvl-seq 192000 0 48 96000 0 55 96000 0 60 96000 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c "jack_lsp | grep -q '^nvl-seq:out\$'" || fail "no sequencer"
jack_connect nvl-seq:out nvl-chord:in || fail "cannot connect the sequencer"
hogs=()
for _ in 1 2; do
    nice -n 5 sh -c 'while :; do :; done' &
    hogs+=($!)
    pids+=($!)
done
result="$("$probe" 12 nvl-chord:audio_out_1 nvl-chord:audio_out_2)" || fail "probe: $result"
for hog in "${hogs[@]}"; do stop "$hog"; done
echo "chord under load: $result"
read -r _ frames _ peak _ rms _ loudest _ nonfinite <<<"$result"
[ "$frames" -ge 480000 ] || fail "heard only $frames frames"
[ "$nonfinite" -eq 0 ] || fail "$nonfinite non-finite samples"
awk -v r="$rms" 'BEGIN { exit !(r > -50) }' || fail "the chord did not sound (RMS $rms dBFS)"
awk -v p="$peak" 'BEGIN { exit !(p <= 0) }' || fail "samples past full scale (peak $peak dBFS)"
awk -v l="$loudest" 'BEGIN { exit !(l < -3) }' || fail "runaway: loudest 100 ms at $loudest dBFS"
stop "$jalv_pid"

# 3. Every wave label, on one plain oscillator playing A3 (220 Hz).
plain=(oscBLvl=0 gMix=0 noise=0 ringAmt=0 chorus=0 dMix=0 rMix=0 cutoff=18000 fEnv=0 reso=0 unison=1 detune=0
       drift=0 vibDepth=0 lfoDepth=0 panMove=0 spread=0 oscALvl=0.7 oscAOct=0 aA=0.01 aS=1)
controls=()
for setting in "${plain[@]}"; do controls+=(-c "quenlor_nuvolarium_$setting"); done
"$lv2host" points "$uri" oscAWave >"$work/points.txt" || fail "no scale points for oscAWave"
[ "$(wc -l <"$work/points.txt")" -eq 4 ] || fail "expected 4 wave labels: $(cat "$work/points.txt")"
while IFS=$'\t' read -r label value; do
    start_jalv nvl-wave "$home" "${controls[@]}" -c "quenlor_nuvolarium_oscAWave=$value"
    # The note starts 2 s into the loop, well after the connection below.
    jack_midiseq nvl-note 960000 96000 57 800000 >"$work/note.log" 2>&1 &
    note=$!
    pids+=($note)
    wait_for 10 sh -c "jack_lsp | grep -q '^nvl-note:out\$'" || fail "no sequencer"
    jack_connect nvl-note:out nvl-wave:in || fail "cannot connect the note"
    result="$("$probe" 4 --fundamental 220 nvl-wave:audio_out_1 nvl-wave:audio_out_2)" || fail "probe: $result"
    stop "$note"
    stop "$jalv_pid"
    h2="$(awk '{ for (i = 1; i < NF; ++i) if ($i == "h2") print $(i + 1) }' <<<"$result")"
    h3="$(awk '{ for (i = 1; i < NF; ++i) if ($i == "h3") print $(i + 1) }' <<<"$result")"
    # Saw: every harmonic (2nd -6 dB); square: odd ones (3rd -9.5 dB); triangle: odd ones falling
    # fast (3rd -19 dB); sine: none.
    heard="$(awk -v h2="$h2" -v h3="$h3" 'BEGIN {
        if (h2 > -12) print "Saw"; else if (h3 > -14) print "Square"; else if (h3 > -26) print "Triangle"; else print "Sine" }')"
    echo "label $label (value $value): h2 $h2 dB, h3 $h3 dB: $heard"
    [ "$heard" = "$label" ] || fail "the label $label (value $value) plays a $heard"
done <"$work/points.txt"

# 4. A state saved by a host, restored in a new jalv instance.
"$lv2host" save "$uri" "$work/state" aS=0.42 oscAWave=3 cutoff=2500 joyY=0.25 >"$work/save.log" 2>&1 ||
    fail "the host could not save a state"
start_jalv nvl-restore "$home" -l "$work/state"
expect_told "$work/nvl-restore.log" aS 0.42
expect_told "$work/nvl-restore.log" oscAWave 3
expect_told "$work/nvl-restore.log" cutoff 2500
expect_told "$work/nvl-restore.log" joyY 0.25
stop "$jalv_pid"
echo "state saved by a host: restored"
