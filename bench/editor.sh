#!/usr/bin/env bash
# What the open editor costs: the standalone program at 1280 x 800 on a display and a JACK server of
# its own (dummy backend), the demo playing for SECONDS on each pane in turn, then the editor idle
# on the Perform pane. Per pane, the % of one core used by the synth process, the web view helper
# and WebKit's processes under the helper.
#   editor.sh STANDALONE [--json] [--seconds S] [--panes perform,osc,...]
# An instrument, not a test: the machine's load shows in the figures, so compare runs made together.
set -uo pipefail

standalone="$1"; shift
json=0 seconds=20
panes=(perform osc filt grain fx sys)
while [ $# -gt 0 ]; do
    case "$1" in
        --json) json=1 ;;
        --seconds) seconds="$2"; shift ;;
        --panes) IFS=, read -r -a panes <<<"$2"; shift ;;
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
require_tools "xvfb, jackd2, xdotool, x11-utils, imagemagick" Xvfb jackd jack_lsp xdotool xwininfo import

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

# The page plays its part once the window is made 1281 pixels wide (a width of the bench's own, so
# no resize of the program's start-up sets it off): the demo, then one pane after the other every
# settle + seconds, then the demo stops and the Perform pane stays shown for the idle row.
# A magenta square in the corner says the page has loaded and is listening.
cat >"$work/bench.js" <<EOF
const mark = document.createElement('div');
mark.style.cssText = 'position: fixed; left: 0; top: 0; width: 8px; height: 8px; background: #ff00ff; z-index: 99';
document.fonts.ready.then(() => document.body.append(mark));
window.addEventListener('resize', function start() {
  if (innerWidth !== 1281) return;
  removeEventListener('resize', start);
  mark.remove();
  const panes = '${panes[*]}'.split(' ');
  const stepMs = ($settle + $seconds) * 1000;
  const show = id => document.getElementById('tab-' + id).click();
  show('perform');
  document.getElementById('demo').click();
  panes.forEach((id, i) => setTimeout(() => show(id), i * stepMs));
  setTimeout(() => { document.getElementById('demo').click(); show('perform'); }, panes.length * stepMs);
});
EOF

start_standalone "$standalone" "$work/bench.js"
wait_for 30 sh -c "jack_lsp | grep -q '^Nuvolarium:out_2$'" || fail "the program's JACK ports did not appear"
wait_for 30 pgrep -P "$app" -f nuvolarium-webview || fail "no web view helper"
helper="$(pgrep -P "$app" -f nuvolarium-webview | head -1)"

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

# The window holds the standalone's own bar and border around the editor: the editor's size is
# the web view's window in the tree of child windows.
plug_size() { # width, height, and the position on the screen
    xwininfo -tree -id "$window" | awk '/"nuvolarium-webview":/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+]/) { split($i, a, /[x+]/); split($NF, p, "+"); print a[1], a[2], p[2], p[3]; exit } }'
}
window_size() { xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, a, "x"); print a[1], a[2] }'; }
for _ in $(seq 300); do
    read -r plug_w plug_h plug_x plug_y <<<"$(plug_size)"
    [ -n "${plug_w:-}" ] && break
    sleep 0.1
done
[ -n "${plug_w:-}" ] || fail "the editor's web view window was not found"
read -r win_w win_h <<<"$(window_size)"
page_ready() { import -window root -crop "1x1+$((plug_x + 3))+$((plug_y + 3))" txt:- 2>/dev/null | grep -qi 'magenta'; }
wait_for 60 page_ready || fail "the page did not load"
extra_w=$((win_w - plug_w)) extra_h=$((win_h - plug_h))
[ -n "${NVL_BENCH_SHOTS:-}" ] && echo "window $win_w x $win_h, editor $plug_w x $plug_h" >&2
xdotool windowsize "$window" $((1281 + extra_w)) $((800 + extra_h))
start=$(now)
sleep 1
xdotool windowsize "$window" $((1280 + extra_w)) $((800 + extra_h))
rows=()
measure() { # label, seconds from start to begin
    sleep_until "$(awk -v s="$start" -v o="$2" 'BEGIN { printf "%.3f", s + o }')"
    local before after
    before=($(sample))
    sleep "$seconds"
    after=($(sample))
    # A picture of each pane as it was measured, when asked for (to see that the demo played).
    [ -n "${NVL_BENCH_SHOTS:-}" ] && import -window "$window" "$NVL_BENCH_SHOTS/bench-$1.png" 2>/dev/null
    kill -0 "$app" 2>/dev/null || fail "the program ended during the run"
    rows+=("$1 $(awk -v a="${before[*]}" -v b="${after[*]}" -v hz="$hz" -v s="$seconds" 'BEGIN {
        split(a, x, " "); split(b, y, " ");
        printf "%.1f %.1f %.1f", 100 * (y[1] - x[1]) / (hz * s), 100 * (y[2] - x[2]) / (hz * s), 100 * (y[3] - x[3]) / (hz * s) }')")
}
step=$((settle + seconds))
for i in "${!panes[@]}"; do measure "${panes[$i]}" $((i * step + settle)); done
measure idle $((${#panes[@]} * step + 15)) # the last chord's release and the reverb have ended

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
