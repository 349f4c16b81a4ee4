#!/usr/bin/env bash
# The polling rhythm of the Windows build under Wine: the configurator from build/windows/bin
# polls the paced simulator on COM7 (its pty linked into the Wine prefix) with the controller
# panel open, and bench_rhythm reads the simulator's frame log.
#   bench/wine-rhythm.sh [SECONDS] [SCENARIO]     (30 s, sim/scenarios/demo.json)
# Needs scripts/build-windows and the Linux build of velunor-sim and bench_rhythm.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../scripts/wine-session"
trap stop_session EXIT

seconds="${1:-30}"
scenario="${2:-$root/sim/scenarios/demo.json}"
bench="${VELUNOR_BENCH:-$root/build/release/bench/bench_rhythm}"
exe="$root/build/windows/bin/velunor-configurator.exe"
[ -f "$exe" ] || { echo "not built: $exe (scripts/build-windows)" >&2; exit 2; }
[ -x "$bench" ] || { echo "not built: $bench" >&2; exit 2; }

start_display
start_sim "$scenario"
set_port_in_registry COM7
# --show controller-panel opens the panel as Ctrl+F2 does.
start_configurator "$exe" --show controller-panel
for _ in $(seq 600); do [ "$(pc_frames)" -ge 1 ] && break; sleep 0.1; done
[ "$(pc_frames)" -ge 1 ] || { echo "the configurator never polled" >&2; exit 1; }
sleep "$seconds"
echo quit >&7
exec 7>&-
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
"$bench" --log "$sim_log"
