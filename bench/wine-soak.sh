#!/usr/bin/env bash
# A long monitoring run of the Windows build under Wine beside the Linux build, in the same run on
# the same display: each configurator polls its own paced simulator (demo installation) with the
# controller panel and the panel of device 7 open. Every INTERVAL seconds it prints, side by side,
# resident memory and the CPU share over the interval of both programs (and of wineserver, which
# works for the Windows program), and the frames each sent; at the end the whole run's figures.
#   bench/wine-soak.sh [SECONDS] [INTERVAL]     (600 s, 60 s)
# Needs scripts/build-windows, the Linux velunor-configurator and velunor-sim (build/release),
# Xvfb, openbox and xdotool.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../scripts/wine-session"
trap stop_session EXIT

seconds="${1:-600}"
interval="${2:-60}"
scenario="$root/sim/scenarios/demo.json"
build="${VELUNOR_LINUX_BUILD:-$root/build/release}"
exe="$root/build/windows/bin/velunor-configurator.exe"
linux_exe="$build/app/velunor-configurator"
[ -f "$exe" ] || { echo "not built: $exe (scripts/build-windows)" >&2; exit 2; }
[ -x "$linux_exe" ] || { echo "not built: $linux_exe" >&2; exit 2; }
tick=$(getconf CLK_TCK)

cpu_ticks() { # utime + stime; the command name may hold blanks, so cut after ')'
    local stat
    [ -n "$1" ] || { echo 0; return; }
    stat=$(<"/proc/$1/stat") || { echo 0; return; }
    stat=${stat##*) }
    read -r -a f <<<"$stat"
    echo $((f[11] + f[12]))
}
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
# The newest process whose command line matches $1 and which runs in this Wine prefix.
of_this_prefix() {
    local p found=""
    for p in $(pgrep -f "$1" || true); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
            found=$p
    done
    echo "$found"
}
frames() { grep -c '"dir":"pc"' "$1" 2>/dev/null || true; }

# From the controller panel, whose first device has the focus, through the tab order to device 7,
# as the operator opens it; prints the device panel's window.
open_device_panel() {
    local panel="$1" known="${2:-}" id=""
    xdotool windowactivate --sync "$panel" >/dev/null 2>&1 || true
    xdotool key Tab Tab Tab Tab Tab Tab space
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name '^  ОРСАНТ' 2>/dev/null | grep -vx "${known:-none}" |
            head -1) || true
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] && echo "$id"
}

start_display

# The Windows program: the simulator's pty is COM7 of the prefix.
start_sim "$scenario"
set_port_in_registry COM7
start_configurator "$exe" --show controller-panel
panel=$(await_window "  ВЕЛУНОР 1" 900) || { echo "Windows: no controller panel" >&2; exit 1; }
for _ in $(seq 600); do [ "$(pc_frames)" -ge 1 ] && break; sleep 0.1; done
win_device=$(open_device_panel "$panel") || { echo "Windows: no device panel" >&2; exit 1; }
# Other Wine prefixes may run the same program: take the one of this prefix, and its wineserver.
win_pid=""
for _ in $(seq 50); do
    win_pid=$(of_this_prefix 'velunor-configurator\.exe')
    [ -n "$win_pid" ] && break
    sleep 0.1
done
[ -n "$win_pid" ] || { echo "Windows: process not found" >&2; exit 1; }
server_pid=$(of_this_prefix 'wineserver')

# The Linux program on the same display, its own simulator and settings file.
linux_log="$session/linux-frames.log"
mkfifo "$session/linux-control"
"${VELUNOR_SIM:-$build/sim/velunor-sim}" --scenario "$scenario" --log "$linux_log" \
    --link "$session/linux-tty" <"$session/linux-control" >"$session/linux-sim.out" \
    2>"$session/linux-sim.err" &
pids+=($!)
exec 8>"$session/linux-control"
for _ in $(seq 100); do [ -e "$session/linux-tty" ] && break; sleep 0.1; done
printf '[General]\nComPort=%s\nEnableAudio=1\nPassword=\n' "$session/linux-tty" \
    >"$session/linux.ini"
QT_QPA_PLATFORM=xcb "$linux_exe" --settings "$session/linux.ini" --show controller-panel \
    >"$session/linux.log" 2>&1 &
linux_pid=$!
pids+=($linux_pid)
linux_panel=""
for _ in $(seq 300); do
    linux_panel=$(xdotool search --onlyvisible --name '^  ВЕЛУНОР 1$' 2>/dev/null |
        grep -vx "$panel" | head -1) || true
    [ -n "$linux_panel" ] && break
    sleep 0.1
done
[ -n "$linux_panel" ] || { echo "Linux: no controller panel" >&2; exit 1; }
open_device_panel "$linux_panel" "$win_device" >/dev/null ||
    { echo "Linux: no device panel" >&2; exit 1; }
sleep 5 # both panels read their device

echo "Monitoring for ${seconds} s, demo installation, controller panel and device 7 open" \
    "($(nproc) cores, $(uname -r), $(wine --version))"
printf '%6s | %-32s | %-32s | %s\n' "" "Windows build under Wine" "Linux build" "wineserver"
printf '%6s | %8s %8s %6s %7s | %8s %8s %6s %7s | %6s\n' "s" "RSS MB" "peak MB" "% core" \
    "frames" "RSS MB" "peak MB" "% core" "frames" "% core"
w0=$(cpu_ticks "$win_pid") l0=$(cpu_ticks "$linux_pid") s0=$(cpu_ticks "$server_pid")
wf0=$(pc_frames) lf0=$(frames "$linux_log")
wc=$w0 lc=$l0 sc=$s0 wf=$wf0 lf=$lf0
elapsed=0
while [ "$elapsed" -lt "$seconds" ]; do
    step=$((seconds - elapsed < interval ? seconds - elapsed : interval))
    sleep "$step"
    elapsed=$((elapsed + step))
    for p in "$win_pid" "$linux_pid"; do
        kill -0 "$p" 2>/dev/null || { echo "a configurator ended during the run" >&2; exit 1; }
    done
    w=$(cpu_ticks "$win_pid") l=$(cpu_ticks "$linux_pid") s=$(cpu_ticks "$server_pid")
    nwf=$(pc_frames) nlf=$(frames "$linux_log")
    awk -v t="$tick" -v d="$step" -v e="$elapsed" \
        -v wr="$(status_kb "$win_pid" VmRSS)" -v wp="$(status_kb "$win_pid" VmHWM)" \
        -v lr="$(status_kb "$linux_pid" VmRSS)" -v lp="$(status_kb "$linux_pid" VmHWM)" \
        -v wc=$((w - wc)) -v lc=$((l - lc)) -v sc=$((s - sc)) -v wf=$((nwf - wf)) \
        -v lf=$((nlf - lf)) 'BEGIN {
        printf "%6d | %8.1f %8.1f %6.2f %7d | %8.1f %8.1f %6.2f %7d | %6.2f\n", e, wr / 1024,
               wp / 1024, 100 * wc / t / d, wf, lr / 1024, lp / 1024, 100 * lc / t / d, lf,
               100 * sc / t / d }'
    wc=$w lc=$l sc=$s wf=$nwf lf=$nlf
done
awk -v t="$tick" -v d="$seconds" -v w=$((wc - w0)) -v l=$((lc - l0)) -v s=$((sc - s0)) \
    -v wf=$((wf - wf0)) -v lf=$((lf - lf0)) 'BEGIN {
    printf "whole run: Windows build %.2f %% of a core (%.2f %% with wineserver), %d frames; " \
           "Linux build %.2f %% of a core, %d frames\n", 100 * w / t / d, 100 * (w + s) / t / d,
           wf, 100 * l / t / d, lf }'
echo quit >&8
exec 8>&-
