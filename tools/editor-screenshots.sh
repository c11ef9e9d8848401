#!/usr/bin/env bash
# Screenshots of the real editor: the standalone program on a display and a JACK server of its
# own, its page driven from inside (a script the web view helper runs), the window taken whole.
#   editor-screenshots.sh STANDALONE OUT_DIR
# What it shows: the System pane scrolled to its end at 1280 x 800 and at 150 % in 980 x 640,
# the sizes the Panel size button opens, the menus of a knob and of the joystick, and Write's question.
# Pictures are kept in 256 colours, small enough for the documentation.
set -uo pipefail

standalone="$1" out="$2"
work="$(mktemp -d /tmp/nvl-shots.XXXXXX)"
pids=()
cleanup() {
    stop_processes "${pids[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "editor screenshots: $*" >&2; exit 1; }

source "$(dirname "$0")/../tests/support/headless.sh"
require_tools "xvfb, jackd2, xdotool, imagemagick" Xvfb jackd jack_lsp xdotool import

start_display 1400x900x24
start_jack "nvl-shots-$$"

export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME/.config" "$work/app" "$out"
cat >"$HOME/.config/Nuvolarium.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
EOF

# Each window width the script below sees starts one scene; the shell sets the size, waits, shoots.
cat >"$work/scenes.js" <<'EOF'
(() => {
  // A size picked from the Panel size menu, by its label.
  const zoom = label => {
    document.getElementById('zoom').click();
    [...document.querySelectorAll('.ctxmenu [role="menuitemradio"]')].find(item => item.textContent === label).click();
  };
  const show = id => document.getElementById('tab-' + id).click();
  const menuOn = target => {
    const r = target.getBoundingClientRect();
    target.dispatchEvent(new MouseEvent('contextmenu', {
      bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2,
    }));
  };
  const scenes = {
    '1280': () => { zoom('Fit the window'); show('sys'); document.getElementById('tunePasteKbm').focus(); },
    // The sizes, as a click on the button opens them (once the resize that starts the scene,
    // which closes any menu, has passed).
    '1279': () => {
      show('sys');
      setTimeout(() => {
        const button = document.getElementById('zoom');
        button.scrollIntoView({ block: 'center' }); // in view, as a click needs it
        button.click();
      }, 1000);
    },
    '1278': () => { show('filt'); menuOn(document.querySelector('#pane-filt [data-id="cutoff"]')); },
    '1277': () => { show('perform'); menuOn(document.getElementById('joy')); },
    // Write's question, with a name typed.
    '1276': () => {
      zoom('Fit the window');
      show('sys');
      document.getElementById('pname').value = 'Night Bloom';
      document.getElementById('write2').click();
    },
    '980': () => { zoom('150 %'); show('sys'); document.getElementById('tunePasteKbm').focus(); },
  };
  addEventListener('resize', () => scenes[innerWidth]?.());
  // A magenta square in the corner says the page has loaded; the first scene takes it away.
  const mark = document.createElement('div');
  mark.style.cssText = 'position: fixed; left: 0; top: 0; width: 8px; height: 8px; background: #ff00ff; z-index: 99';
  document.fonts.ready.then(() => document.body.append(mark));
  addEventListener('resize', () => mark.remove(), { once: true });
})();
EOF

start_standalone "$standalone" "$work/scenes.js"

# The window holds the standalone's own bar and border around the editor: the editor's size and
# place are the web view's window in the tree of child windows.
plug_size() {
    xwininfo -tree -id "$window" | awk '/"nuvolarium-webview":/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+]/) { split($i, a, /[x+]/); split($NF, p, "+"); print a[1], a[2], p[2], p[3]; exit } }'
}
for _ in $(seq 300); do
    read -r plug_w plug_h plug_x plug_y <<<"$(plug_size)"
    [ -n "${plug_w:-}" ] && break
    sleep 0.1
done
[ -n "${plug_w:-}" ] || fail "the editor's web view window was not found"
read -r win_w win_h <<<"$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, a, "x"); print a[1], a[2] }')"
extra_w=$((win_w - plug_w)) extra_h=$((win_h - plug_h))
page_ready() { import -window root -crop "1x1+$((plug_x + 3))+$((plug_y + 3))" txt:- 2>/dev/null | grep -qi 'magenta'; }
wait_for 60 page_ready || fail "the page did not load"
xdotool mousemove 0 0 # no tooltip over the pictures

scene() { # editor width, editor height, file name
    xdotool windowsize "$window" $(($1 + extra_w)) $(($2 + extra_h))
    sleep 3
    import -window "$window" "PNG8:$out/$3" || fail "no screenshot $3"
    echo "$out/$3"
}

scene 1278 800 knob-menu.png
scene 1277 800 joystick-menu.png
scene 1280 800 system-pane-1280x800.png
scene 1279 800 panel-size-menu.png
xdotool key Escape 2>/dev/null
scene 980 640 system-pane-980x640-150.png
scene 1276 800 write-question.png
