#!/usr/bin/env bash
# Our LV2 build beside the peers' Debian builds, every one through the same offline host in one
# run, so that the figures share the machine's load: read the ratios within a row.
#   bench/peers.sh LV2RENDER OUR_LV2_DIR RUNS JSON [BEFORE_LV2_DIR]
# Rows: 1, 4 and 8 notes held, and 16 short notes, at 44.1, 48 and 96 kHz (real-time factor,
# the median of RUNS), and silence (microseconds per 512-frame block). Columns: our program 0,
# the median of every tenth factory program, the peers' pads and, given a second bundle, our
# program 0 from that one.
set -uo pipefail
bin="$1" ours="$2" runs="$3" json="$4" before="${5:-}"
export QT_QPA_PLATFORM=offscreen

ZYN=http://zynaddsubfx.sourceforge.net
YOSHI=http://yoshimi.sourceforge.net/lv2_plugin
NVL=urn:quenlor:nuvolarium
# name | LV2_PATH | uri | preset | preroll seconds (time for background loading)
synths=(
    "nuvolarium p0|$ours|$NVL|$NVL:preset1|3"
    "factory med|$ours|$NVL|factory|3"
    "padthv1|/usr/lib/lv2|http://padthv1.sourceforge.net/lv2||3"
    "synthv1|/usr/lib/lv2|http://synthv1.sourceforge.net/lv2||1"
    "zyn pad|/usr/lib/lv2|$ZYN|the_mysterious_bank_2: 0019-sine_pad.xiz|1"
    "yoshimi pad|/usr/lib/lv2|$YOSHI|The_Mysterious_Bank -> sine_pad_3|1"
)
[ -n "$before" ] && synths+=("p0 before|$before|$NVL|$NVL:preset1|3")
factory_sample=(0 10 20 30 40 50 60 70 80 90)

# scene | notes | seconds | hold
scenes=(
    "1 note|60|10|7.5"
    "4 notes|48,55,60,64|10|7.5"
    "8 notes|48,55,60,64,67,71,74,79|10|7.5"
    "16 short|48,50,52,53,55,57,59,60,62,64,65,67,69,71,72,74|10|0.25"
)
# PEERS_RATES narrows the rates (one run of the whole grid takes the better part of an hour).
read -r -a rates <<<"${PEERS_RATES:-44100 48000 96000}"

median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Prints run() CPU seconds and audio seconds of one render.
render() { # lv2path uri preset preroll rate notes seconds hold
    local args=(--uri "$2" --rate "$5" --block 512 --seconds "$7" --hold "$8" --preroll "$4" --notes "$6" --velocity 100)
    [ -n "$3" ] && args+=(--preset "$3")
    LV2_PATH="$1" "$bin" "${args[@]}" 2>/dev/null | awk '/^run_cpu_seconds:/{c=$2} /^audio_seconds:/{a=$2} END{print c, a}'
}

# Real-time factor (or, for silence, microseconds per block) of one synth in one cell.
cell() { # synth-entry rate notes seconds hold silence
    IFS='|' read -r name path uri preset preroll <<<"$1"
    local presets=("$preset") values=() p i
    if [ "$preset" = factory ]; then
        presets=()
        for p in "${factory_sample[@]}"; do presets+=("$NVL:preset$((p + 1))"); done
    fi
    for p in "${presets[@]}"; do
        local per=()
        for i in $(seq 1 "$runs"); do
            read -r cpu audio < <(render "$path" "$uri" "$p" "$preroll" "$2" "$3" "$4" "$5")
            if [ "$6" = 1 ]; then
                per+=("$(awk -v c="$cpu" -v a="$audio" -v r="$2" 'BEGIN{ if (c > 0) print 1e6 * c / (a * r / 512); else print "nan" }')")
            else
                per+=("$(awk -v c="$cpu" -v a="$audio" 'BEGIN{ if (c > 0) print a / c; else print "nan" }')")
            fi
        done
        values+=("$(printf '%s\n' "${per[@]}" | median)")
    done
    printf '%s\n' "${values[@]}" | median
}

header="scene            rate"
for s in "${synths[@]}"; do header+=$(printf " %14s" "${s%%|*}"); done
[ "$json" = 1 ] || echo "$header"
records=()
row() { # label rate notes seconds hold silence
    local line
    line=$(printf "%-12s %8s" "$1" "$2")
    for s in "${synths[@]}"; do
        local v
        v=$(cell "$s" "$2" "$3" "$4" "$5" "$6")
        line+=$(printf " %14.1f" "$v")
        records+=("{\"scene\": \"$1\", \"rate\": $2, \"synth\": \"${s%%|*}\", \"$([ "$6" = 1 ] && echo us_per_block || echo realtime_factor)\": $v}")
    done
    [ "$json" = 1 ] || echo "$line"
}
for rate in "${rates[@]}"; do
    for sc in "${scenes[@]}"; do
        IFS='|' read -r label notes seconds hold <<<"$sc"
        row "$label" "$rate" "$notes" "$seconds" "$hold" 0
    done
done
row "silence us" 48000 none 20 20 1
if [ "$json" = 1 ]; then
    (IFS=,; echo "[${records[*]}]")
else
    echo "(real-time factor: higher is faster; silence: microseconds of run() per 512-frame block, lower is better)"
fi
