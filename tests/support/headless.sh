# Shared by the end-to-end scripts: a display and a JACK server of the script's own.
# The caller defines fail(), the array pids (which its cleanup stops) and $work.

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

# Skips the test (status 77) when a tool is missing; $1 names the packages that bring them.
require_tools() {
    local packages=$1; shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing $tool${packages:+ (Debian packages $packages)}"; exit 77; }
    done
}

# An Xvfb display of our own with the screen $1 (WxHxDEPTH), exported as DISPLAY.
start_display() {
    local display
    exec 5<> <(:)
    Xvfb -displayfd 5 -screen 0 "$1" -nolisten tcp 2>/dev/null &
    pids+=($!)
    read -r -t 15 display <&5 || fail "Xvfb did not start"
    export DISPLAY=":$display"
}

# A JACK server of our own named $1, on the dummy backend at 48 kHz with 512-frame periods.
start_jack() {
    export JACK_DEFAULT_SERVER="$1" JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    pids+=($!)
    wait_for 15 jack_lsp || fail "jackd did not start"
}

# Stops the given processes: TERM, up to 10 s to go, then KILL for any still there (named
# on stderr, so a hang at shutdown is seen without holding up the run).
stop_processes() {
    local pid
    for pid in "$@"; do kill "$pid" 2>/dev/null; done
    for _ in $(seq 100); do
        local alive=0
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "$@"; do
        if kill -0 "$pid" 2>/dev/null; then
            echo "cleanup: $(ps -o comm= -p "$pid" 2>/dev/null || echo "process $pid") did not stop on TERM; killed" >&2
            kill -KILL "$pid" 2>/dev/null
        fi
    done
    for pid in "$@"; do wait "$pid" 2>/dev/null; done
}

# Starts the standalone program from $work/app, beside a helper that passes the page a script
# to run (the program finds its helper next to itself); sets app (also added to pids) and
# window once the window shows. Its output goes to $work/app.log.
start_standalone() { # STANDALONE PAGE_SCRIPT
    local helper_binary
    helper_binary="$(dirname "$1")/nuvolarium-webview"
    mkdir -p "$work/app"
    cp "$1" "$work/app/Nuvolarium"
    printf '#!/bin/sh\nexec "%s" "$@" --test-script "%s"\n' "$helper_binary" "$2" >"$work/app/nuvolarium-webview"
    chmod +x "$work/app/nuvolarium-webview"
    "$work/app/Nuvolarium" >"$work/app.log" 2>&1 &
    app=$!
    pids+=("$app")
    wait_for 30 xdotool search --name '^Nuvolarium$' || fail "no window"
    window="$(xdotool search --name '^Nuvolarium$' | head -1)"
}
