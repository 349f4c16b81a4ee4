#!/usr/bin/env bash
# The Windows configurator as an operator uses it, under Wine and Xvfb, against the simulator:
# installs it silently from the installer, sets COM7 in the registry, saves the settings
# (Ctrl+S, "Сохранить") and reads them back from the registry as text values (the folder last
# used for installation files, also kept there, is not among them), opens the
# controller panel with Ctrl+F2, opens device 7 and changes the type of loop 1, and checks that
# the saved type lands in the simulated device's memory. Then the whole site: Ctrl+B reads it
# through COM7 into C:\site.json, the file is edited (loop 2 of device 7 gets type 3) and
# Ctrl+R writes it back; the simulated device's memory must hold the edited type.
#   tests/windows/e2e-wine.sh [INSTALLER]      (default: the one scripts/build-windows made)
# With VELUNOR_SHOTS=DIR it leaves windows-main.png, windows-controller-panel.png and
# windows-device-panel.png there, taken along the way.
# Needs the Linux simulator (build/release/sim/velunor-sim), xdotool, openbox and Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/wine-session"
trap stop_session EXIT

installer="${1:-$(ls "$root"/build/windows/velunor-configurator-*-setup.exe | tail -1)}"
fail() {
    echo "e2e-wine: FAILED: $*" >&2
    echo "--- configurator output" >&2
    cat "$session/configurator.log" >&2 || true
    [ -n "${DISPLAY:-}" ] && import -window root "$session/../velunor-wine-failure.png" 2>/dev/null &&
        echo "screen: /tmp/velunor-wine-failure.png" >&2
    exit 1
}

step() { echo "e2e-wine: $*"; }
shot() { # name, height of the screen's top left corner to keep
    [ -n "${VELUNOR_SHOTS:-}" ] || return 0
    mkdir -p "$VELUNOR_SHOTS"
    import -window root -crop "800x$2+0+0" +repage "$VELUNOR_SHOTS/windows-$1.png"
}

# The display first: it ends any Wine of this prefix, which the installation would then start
# again.
start_display
step "silent install into C:\\Velunor"
rm -rf "$WINEPREFIX/drive_c/Velunor"
# The Wine server it starts keeps its output, and writes to it as it is ended.
wine "$installer" /S '/D=C:\Velunor' >"$session/installer.log" 2>&1 ||
    { rc=$?; cat "$session/installer.log" >&2 || true; fail "installer exited with $rc"; }
exe="$WINEPREFIX/drive_c/Velunor/velunor-configurator.exe"
[ -f "$exe" ] || fail "nothing installed"
[ -f "$WINEPREFIX/drive_c/Velunor/platforms/qwindows.dll" ] || fail "no platform plugin installed"

start_sim "$root/sim/scenarios/one-device.json" || fail "simulator did not start"
set_port_in_registry COM7
# The port layer on a port that reaches something: exclusive open, an empty read that does not
# wait. Built by scripts/build-windows --tests.
port_test="$root/build/windows/bin/windows_serial_port.exe"
if [ -f "$port_test" ]; then
    VELUNOR_TEST_COM=COM7 wine "$port_test" --gtest_filter='WinSerialPortDevice.*' \
        >"$session/port-test.log" 2>&1 || { cat "$session/port-test.log" >&2; fail "port test"; }
    step "port test on COM7: $(grep -E '^\[  (PASSED|SKIPPED) |Wine let' "$session/port-test.log" | tr '\n' ' ')"
fi
step "simulator on $(head -1 "$session/sim.out") as COM7; starting the configurator"
start_configurator 'C:\Velunor\velunor-configurator.exe'

main=$(await_window " Конфигуратор версия 1.0b" 900) || fail "main window did not show"
sleep 1
[ "$(pc_frames)" = 0 ] || fail "frames went out before the controller panel was opened"
shot main 90

step "settings: Ctrl+S, Сохранить"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+s
settings=$(await_window "Настройки" 300) || fail "settings window did not open"
click_in_client "$settings" 480 362 355 342
stored=""
for _ in $(seq 50); do
    stored=$(wine reg query 'HKLM\SOFTWARE\Holvenka\Velunor\General' 2>/dev/null | tr -d '\r' |
        awk '$2 ~ /^REG_/ && $1 ~ /^(ComPort|EnableAudio|Password)$/ {print $1 "=" $2 ":" $3}' | sort | tr '\n' ' ')
    [ "$stored" = "ComPort=REG_SZ:COM7 EnableAudio=REG_SZ:1 Password=REG_SZ: " ] && break
    sleep 0.2
done
[ "$stored" = "ComPort=REG_SZ:COM7 EnableAudio=REG_SZ:1 Password=REG_SZ: " ] ||
    fail "registry after saving: '$stored'"
step "saved as text: $stored"
xdotool key Escape

step "Ctrl+F2"
mark=$(next_log_line)
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+F2
panel=$(await_window "  ВЕЛУНОР 1" 300) || fail "controller panel did not open"
for _ in $(seq 100); do [ "$(pc_frames)" -ge 10 ] && break; sleep 0.1; done
[ "$(pc_frames)" -ge 10 ] || fail "no polling on COM7 ($(pc_frames) frames)"
step "polling: $(pc_frames) frames from the configurator"

step "device 7"
# Its lamp reads the controller's record: asked for a second time, the first answer is in.
await_requests 3F 2 "$mark" 2
shot controller-panel 320
# From device 1, which has the focus, through the tab order to device 7.
xdotool windowactivate --sync "$panel" >/dev/null 2>&1 || true
xdotool key Tab Tab Tab Tab Tab Tab space
device=$(await_window "  ОРСАНТ 8.*" 300) || fail "device panel did not open"

step "loop types: read, toggle loop 1, save"
click_in_panel "$device" 60 10
sleep 0.5
mark=$(next_log_line)
xdotool key Down Down Return # the second function: loop types
await_reads_done 3 "$mark"   # they are read from the device
shot device-panel 560
click_in_panel "$device" 22 132
sleep 0.5
click_in_panel "$device" 62 189
confirm=$(await_window "Подтверждение" 100) || fail "saving asked nothing"
xdotool windowactivate --sync "$confirm" >/dev/null 2>&1 || true
xdotool key Return

types=""
for _ in $(seq 100); do
    memory=$(sim_control "dump 7" | sed -n 's/.*"memory":"\([0-9A-Fa-f ]*\)".*/\1/p' | tr -d ' ')
    types=${memory:124:16} # 0x3E, eight loops
    [ "$types" = "0002010101010101" ] && break
    sleep 0.2
done
[ "$types" = "0002010101010101" ] || fail "loop types in the device: '${types}', expected 00 02 01 ..."
step "saved: loop types $types in the simulator's memory"

# The file dialogs are Windows' own: their name field has the focus and may hold the default
# name, which the typed path replaces.
answer_file_dialog() { # title, path
    local dialog
    dialog=$(await_window "$1" 300) || fail "no dialog \"$1\""
    xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
    sleep 0.5
    xdotool key --clearmodifiers End shift+Home
    xdotool type --delay 50 "$2"
    xdotool key Return
}

step "Ctrl+B: the site into C:\\site.json"
site="$WINEPREFIX/drive_c/site.json"
rm -f "$WINEPREFIX"/drive_c/site*.json
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+b
answer_file_dialog "Сохранить установку" 'C:\site.json'
reading=$(await_window "Чтение установки" 300) || fail "the read window did not show"
for _ in $(seq 300); do [ -s "$site" ] && break; sleep 0.1; done
grep -q '"device": 7' "$site" 2>/dev/null || fail "C:\\site.json does not hold device 7"
step "read: $(grep -c '"device":' "$site") device(s) in C:\\site.json"
xdotool windowactivate --sync "$reading" >/dev/null 2>&1 || true
xdotool key Escape

step "Ctrl+R: the edited file written back"
sed -i 's/"02": 2,/"02": 3,/' "$site"
grep -q '"02": 3,' "$site" || fail "could not edit loop 2 in C:\\site.json"
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+r
mark=$(next_log_line)
answer_file_dialog "Открыть установку" 'C:\site.json'
writing=$(await_window "Запись установки" 300) || fail "the write window did not show"
await_reads_done 3 "$mark" # the devices are read before it asks
xdotool windowactivate --sync "$writing" >/dev/null 2>&1 || true
xdotool key Return # "Записать"
for _ in $(seq 100); do
    memory=$(sim_control "dump 7" | sed -n 's/.*"memory":"\([0-9A-Fa-f ]*\)".*/\1/p' | tr -d ' ')
    types=${memory:124:16}
    [ "$types" = "0003010101010101" ] && break
    sleep 0.2
done
[ "$types" = "0003010101010101" ] || fail "loop types after the write: '${types}', expected 00 03 01 ..."
ls "$WINEPREFIX"/drive_c/site.before-*.json >/dev/null 2>&1 ||
    fail "no copy of what the device held beside C:\\site.json"
step "written: loop types $types, the copy before it beside the file"
echo "e2e-wine: ok"
