#!/usr/bin/env bash
# What the open editor costs: the standalone program at 1280 x 800 on a display and a JACK server of
# its own (dummy backend), the demo playing for SECONDS on each pane in turn, then the editor idle
# on the Perform pane. Per pane, the % of one core used by the synth process, the web view helper
# and WebKit's processes under the helper.
#   editor.sh STANDALONE [--json] [--seconds S]
# An instrument, not a test: the machine's load shows in the figures, so compare runs made together.
set -uo pipefail

standalone="$1"; shift
json=0 seconds=20
while [ $# -gt 0 ]; do
    case "$1" in
        --json) json=1 ;;
        --seconds) seconds="$2"; shift ;;
    esac
    shift
done
settle=3 # seconds between a pane change and its measurement

work="$(mktemp -d /tmp/nvl-bench-editor.XXXXXX)"
pids=()
cleanup() {
    stop_processes "${pids[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "bench --editor: $*" >&2; exit 1; }

source "$(dirname "$0")/../tests/support/headless.sh"
require_tools "xvfb, jackd2, xdotool" Xvfb jackd jack_lsp xdotool

start_display 1400x900x24
start_jack "nvl-bench-editor-$$"

export HOME="$work/home"
unset XDG_DATA_HOME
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

panes=(perform osc filt grain fx sys)
# The page plays its part from the first resize on: the demo, then one pane after the other every
# settle + seconds, then the demo stops and the Perform pane stays shown for the idle row.
cat >"$work/bench.js" <<EOF
window.addEventListener('resize', () => {
  const panes = '${panes[*]}'.split(' ');
  const stepMs = ($settle + $seconds) * 1000;
  const show = id => document.getElementById('tab-' + id).click();
  show('perform');
  document.getElementById('demo').click();
  panes.forEach((id, i) => setTimeout(() => show(id), i * stepMs));
  setTimeout(() => { document.getElementById('demo').click(); show('perform'); }, panes.length * stepMs);
}, { once: true });
EOF

cp "$standalone" "$work/app/Nuvolarium"
helper_binary="$(dirname "$standalone")/nuvolarium-webview"
cat >"$work/app/nuvolarium-webview" <<EOF
#!/bin/sh
exec "$helper_binary" "\$@" --test-script "$work/bench.js"
EOF
chmod +x "$work/app/nuvolarium-webview"

"$work/app/Nuvolarium" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
wait_for 30 sh -c "jack_lsp | grep -q '^Nuvolarium:out_2$'" || fail "the program's JACK ports did not appear"
wait_for 30 xdotool search --name '^Nuvolarium$' || fail "no window"
window="$(xdotool search --name '^Nuvolarium$' | head -1)"
wait_for 30 pgrep -P "$app" -f nuvolarium-webview || fail "no web view helper"
helper="$(pgrep -P "$app" -f nuvolarium-webview | head -1)"
sleep 5 # the page loads and settles

ticks_of() { [ -r "/proc/$1/stat" ] && awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat" || echo 0; }
descendants() {
    local pid
    for pid in $(pgrep -P "$1"); do echo "$pid"; descendants "$pid"; done
}
# synth, helper and web process ticks, on one line
sample() {
    local web=0 pid
    for pid in $(descendants "$helper"); do web=$((web + $(ticks_of "$pid"))); done
    echo "$(ticks_of "$app") $(ticks_of "$helper") $web"
}
hz=$(getconf CLK_TCK)
now() { date +%s.%N; }
sleep_until() { local left; left=$(awk -v t="$1" -v n="$(now)" 'BEGIN { d = t - n; print (d > 0 ? d : 0) }'); sleep "$left"; }

xdotool windowsize "$window" 1280 800
start=$(now)
rows=()
measure() { # label, seconds from start to begin
    sleep_until "$(awk -v s="$start" -v o="$2" 'BEGIN { printf "%.3f", s + o }')"
    local before after
    before=($(sample))
    sleep "$seconds"
    after=($(sample))
    kill -0 "$app" 2>/dev/null || fail "the program ended during the run"
    rows+=("$1 $(awk -v a="${before[*]}" -v b="${after[*]}" -v hz="$hz" -v s="$seconds" 'BEGIN {
        split(a, x, " "); split(b, y, " ");
        printf "%.1f %.1f %.1f", 100 * (y[1] - x[1]) / (hz * s), 100 * (y[2] - x[2]) / (hz * s), 100 * (y[3] - x[3]) / (hz * s) }')")
}
step=$((settle + seconds))
for i in "${!panes[@]}"; do measure "${panes[$i]}" $((i * step + settle)); done
measure idle $((${#panes[@]} * step + 6)) # the last chord's release has ended

if [ "$json" = 1 ]; then
    printf '['
    sep=''
    for row in "${rows[@]}"; do
        read -r pane synth helper_pct web <<<"$row"
        printf '%s{"pane":"%s","synth_pct":%s,"helper_pct":%s,"web_pct":%s}' "$sep" "$pane" "$synth" "$helper_pct" "$web"
        sep=','
    done
    printf ']\n'
else
    printf "%-8s %9s %10s %7s %15s\n" pane synth_pct helper_pct web_pct "helper+web_pct"
    for row in "${rows[@]}"; do
        read -r pane synth helper_pct web <<<"$row"
        printf "%-8s %9s %10s %7s %15s\n" "$pane" "$synth" "$helper_pct" "$web" "$(awk -v a="$helper_pct" -v b="$web" 'BEGIN { printf "%.1f", a + b }')"
    done
fi
