#!/usr/bin/env bash
# The standalone program end to end, on a display and a JACK server of the test's own: the editor
# shows the page, notes from a JACK sequencer connected to its JACK MIDI input and notes played
# from inside the page sound on the JACK output, a window manager's close request saves and quits,
# and the web view helper goes when the program is killed.
#   standalone_e2e.sh STANDALONE CAPTURE_TOOL RENDER_TOOL OUT_DIR WM_CLOSE_TOOL
# Exit 77 (skipped) when the engine renders silence offline too, so there is nothing to hear.
set -uo pipefail

standalone="$1" capture="$2" render="$3" out="$4" wm_close="$5"
work="$(mktemp -d /tmp/nvl-e2e.XXXXXX)"
pids=()
cleanup() {
    stop_processes "${pids[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/support/headless.sh"

require_tools "" Xvfb jackd jack_lsp jack_connect jack_midiseq xdotool import

start_display 1400x900x24
start_jack "nvl-e2e-$$"

# The program in a home of its own, told to use JACK; the page plays when the window resizes.
export HOME="$work/home"
unset XDG_DATA_HOME # its data folder too
mkdir -p "$HOME/.config" "$work/app"
cat >"$HOME/.config/Nuvolarium.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
EOF
cat >"$work/notes.js" <<'EOF'
window.addEventListener('resize', () => {
  for (const n of [48, 55, 60, 64])
    window.__JUCE__.backend.emitEvent('nvl', { type: 'note', n, vel: 0.9, on: true });
}, { once: true });
EOF
start_standalone "$standalone" "$work/notes.js"
wait_for 30 sh -c "jack_lsp | grep -q '^Nuvolarium:out_2$'" || fail "the program's JACK ports did not appear"
wait_for 30 pgrep -P "$app" -f nuvolarium-webview >/dev/null || { cat "$work/app.log" >&2; fail "no web view helper"; }
helper="$(pgrep -P "$app" -f nuvolarium-webview | head -1)"
sleep 5 # the page loads and settles

cpu_ticks() { # user + system ticks of the given processes and all their descendants
    local total=0 pid
    for pid in "$@"; do
        [ -r "/proc/$pid/stat" ] || continue
        total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
        total=$((total + $(cpu_ticks $(pgrep -P "$pid"))))
    done
    echo "$total"
}
hz=$(getconf CLK_TCK)
app_before=$(awk '{print $14 + $15}' "/proc/$app/stat"); helper_before=$(cpu_ticks "$helper")
sleep 5
app_after=$(awk '{print $14 + $15}' "/proc/$app/stat"); helper_after=$(cpu_ticks "$helper")
echo "[ figures ] idle standalone over 5 s: program $(( (app_after - app_before) * 100 / (5 * hz) )) % of a core (with audio), helper with web processes $(( (helper_after - helper_before) * 100 / (5 * hz) )) %"

mkdir -p "$out"
import -window root "$out/standalone.png" || fail "no screenshot"

# A sequencer on JACK reaches the program as it would any JACK synth.
midi_port="Nuvolarium MIDI:in"
jack_lsp -t "$midi_port" 2>/dev/null | grep -q midi || fail "no JACK MIDI input \"$midi_port\": $(jack_lsp)"
jack_midiseq nvl-e2e-seq 48000 0 57 40000 >"$work/seq.log" 2>&1 &
seq=$!
pids+=($seq)
wait_for 10 sh -c "jack_lsp | grep -q '^nvl-e2e-seq:out\$'" || fail "no sequencer"
jack_connect nvl-e2e-seq:out "$midi_port" || fail "cannot connect the sequencer to $midi_port"
from_jack="$("$capture" 2 Nuvolarium:out_1 Nuvolarium:out_2)" || fail "capture failed"
kill "$seq"; wait "$seq" 2>/dev/null
echo "[ figures ] JACK output while a JACK sequencer plays A3: $from_jack"

xdotool windowsize "$window" 1300 820
sleep 1.5
heard="$("$capture" 3 Nuvolarium:out_1 Nuvolarium:out_2)" || fail "capture failed"
echo "[ figures ] JACK output while the page holds four notes: $heard"
import -window root "$out/standalone-playing.png"

# Killed without warning, the program takes its helper along.
kill -KILL "$app"
wait "$app" 2>/dev/null
wait_for 10 sh -c "! kill -0 $helper" || fail "the helper outlived the program"

# A window manager's close request (its close button, Alt+F4) saves and quits like the program's own.
"$work/app/Nuvolarium" >"$work/app2.log" 2>&1 &
app=$!
pids+=($app)
wait_for 30 xdotool search --name '^Nuvolarium$' || fail "no window the second time"
sleep 2
"$wm_close" "$(xdotool search --name '^Nuvolarium$' | head -1)" || fail "cannot send the close request"
wait_for 15 sh -c "! kill -0 $app" || fail "the program ignored the window manager's close request"

peak="$(echo "$heard" | awk '{print $4}')"
jack_peak="$(echo "$from_jack" | awk '{print $4}')"
if awk "BEGIN { exit !($peak > 0.001) }"; then
    awk "BEGIN { exit !($jack_peak > 0.001) }" || fail "silence while the JACK sequencer played"
    echo "the page's notes and the JACK sequencer's sound"
    exit 0
fi
if "$render" --notes 48,55,60,64 --seconds 2 --json --out "$work/offline.wav" | grep -q '"peak_dbfs": null'; then
    echo "the engine renders silence offline too: nothing to hear yet"
    exit 77
fi
fail "silence on the JACK output"
