#!/usr/bin/env bash
# What monitoring costs: CPU time and peak resident memory of velunor-configurator watching the
# demo installation (simulator over a pty) with the controller panel open, against the same
# program idle with no panel open and so no polling thread. Offscreen platform, no display.
#
#   bench/monitor_cost.sh [BUILD_DIR] [SECONDS]     (defaults: build/release, 60 s)
#
# Each run first lets the start-up settle (splash included), then measures utime+stime from
# /proc/PID/stat over SECONDS; the peak is VmHWM from /proc/PID/status at the end of the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-60}
settle=${SETTLE:-5}
configurator=$build/app/velunor-configurator
sim=$build/sim/velunor-sim
scenario=$root/sim/scenarios/demo.json
for exe in "$configurator" "$sim"; do
    [[ -x $exe ]] || { echo "missing $exe: build it first" >&2; exit 2; }
done

tick=$(getconf CLK_TCK)
work=$(mktemp -d)
sim_pid=
app_pid=
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $sim_pid ]] && { echo quit >&3 || true; } 2>/dev/null
    [[ -n $sim_pid ]] && wait "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cpu_ticks() { # utime + stime of a process; the command name may hold blanks, so cut after ')'
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a f <<<"$stat"
    echo $((f[11] + f[12]))
}
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
pc_frames() { grep -c '"dir":"pc"' "$1" 2>/dev/null || true; }

# One run: mode idle or monitoring. Prints: cpu_seconds peak_kb rss_kb frames_from_pc sim_cpu_s
run() {
    local mode=$1 dir=$work/$1
    mkdir -p "$dir"
    mkfifo "$dir/control"
    exec 3<>"$dir/control"
    "$sim" --scenario "$scenario" --link "$dir/tty" --log "$dir/frames.log" \
        <&3 >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do [[ -e $dir/tty ]] && break; sleep 0.1; done
    [[ -e $dir/tty ]] || { echo "simulator did not start: $(cat "$dir/sim.err")" >&2; exit 1; }
    printf '[General]\nComPort=%s\nEnableAudio=1\nPassword=\n' "$dir/tty" >"$dir/settings.ini"

    local show=()
    [[ $mode == monitoring ]] && show=(--show controller-panel)
    QT_QPA_PLATFORM=offscreen "$configurator" --settings "$dir/settings.ini" "${show[@]}" \
        >"$dir/app.out" 2>"$dir/app.err" &
    app_pid=$!
    sleep "$settle"
    kill -0 "$app_pid" 2>/dev/null || { echo "$mode: configurator ended early" >&2; exit 1; }

    local c0 s0 f0 c1 s1 f1 peak rss
    c0=$(cpu_ticks "$app_pid")
    s0=$(cpu_ticks "$sim_pid")
    f0=$(pc_frames "$dir/frames.log")
    sleep "$seconds"
    c1=$(cpu_ticks "$app_pid")
    s1=$(cpu_ticks "$sim_pid")
    f1=$(pc_frames "$dir/frames.log")
    peak=$(status_kb "$app_pid" VmHWM)
    rss=$(status_kb "$app_pid" VmRSS)

    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    echo quit >&3
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    exec 3>&-
    echo "$(((c1 - c0)))" "$peak" "$rss" "$((f1 - f0))" "$(((s1 - s0)))"
}

echo "velunor-configurator, demo installation, ${seconds} s after ${settle} s of start-up" \
    "($(nproc) cores, $(uname -r))"
read -r idle_cpu idle_peak idle_rss idle_frames _ < <(run idle)
read -r mon_cpu mon_peak mon_rss mon_frames mon_sim < <(run monitoring)

awk -v t="$tick" -v s="$seconds" \
    -v ic="$idle_cpu" -v ip="$idle_peak" -v ir="$idle_rss" -v if_="$idle_frames" \
    -v mc="$mon_cpu" -v mp="$mon_peak" -v mr="$mon_rss" -v mf="$mon_frames" -v ms="$mon_sim" '
function pct(ticks) { return 100 * ticks / t / s }
BEGIN {
    printf "%-11s %8s %11s %13s %9s %14s\n", "run", "cpu s", "% of a core", "peak RSS MB",
           "RSS MB", "frames to sim"
    printf "%-11s %8.2f %11.3f %13.1f %9.1f %14d\n", "idle", ic / t, pct(ic), ip / 1024,
           ir / 1024, if_
    printf "%-11s %8.2f %11.3f %13.1f %9.1f %14d\n", "monitoring", mc / t, pct(mc), mp / 1024,
           mr / 1024, mf
    cost = pct(mc) - pct(ic)
    printf "monitoring costs %+.3f %% of one core and %+.1f MB peak RSS over idle\n", cost,
           (mp - ip) / 1024
    printf "(the simulator itself used %.3f %% of a core meanwhile)\n", pct(ms)
    ok = mf > 0 && cost < 1 && mp / 1024 < 80
    if (mf == 0) print "no frames reached the simulator: the run did not monitor anything"
    printf "aim (< 1 %% of a core, < 80 MB resident): %s\n", ok ? "met" : "MISSED"
    exit ok ? 0 : 1
}'
