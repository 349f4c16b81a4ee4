#!/usr/bin/env bash
# The installer and uninstaller under Wine, silently, for several PATHs the user may already
# have: both programs land side by side with the uninstall entry, the program's folder is added at
# the end of the user's PATH once (the rest kept as it was, still expandable), velunor-cli is then
# found by its name in a command prompt, the installer, uninstaller and programs show the
# program's icon, and the uninstaller removes all of it and leaves the PATH as it found it.
#   tests/windows/installer-wine.sh [INSTALLER]    (default: the one scripts/build-windows made)
# Uses its own Wine prefix (build/wine-installer unless WINEPREFIX is set); no display needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/wine-installer}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY

installer="${1:-$(ls "$root"/build/windows/velunor-configurator-*-setup.exe | tail -1)}"
resources_test="$root/build/windows/bin/windows_program_resources.exe"
folder='C:\VelunorTest'
unix_folder="$WINEPREFIX/drive_c/VelunorTest"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelunorConfigurator'

fail() {
    echo "installer-wine: FAILED: $*" >&2
    exit 1
}
step() { echo "installer-wine: $*"; }

[ -f "$WINEPREFIX/system.reg" ] || { mkdir -p "$WINEPREFIX"; wineboot -i >/dev/null 2>&1; }
wineserver -w
# One Wine server for the whole run: starting and ending one per command costs seconds each.
wineserver -p
# Its services keep the standard error of the program that starts them: give them none.
wine cmd /c exit </dev/null >/dev/null 2>&1

# The values of a key, as reg lists them; nothing when the key is missing.
reg_key() {
    wine reg query "$1" 2>/dev/null | tr -d '\r' || true
}
# One value of such a listing as "TYPE:DATA", or nothing when it is missing.
reg_value() { # listing, name
    sed -n "s/^ *$2 \{4\}\(REG_[A-Z_]*\) \{4\}\(.*\)$/\1:\2/p" <<<"$1"
}
set_user_path() { # data, or nothing to remove the value
    if [ -n "$1" ]; then
        wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1
    else
        wine reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
    fi
}
# Programs of this prefix still running, but for Wine's own under C:\windows. A program started
# by another one is listed by the time the one that started it goes on.
programs() {
    local pid args
    while read -r pid args; do
        [[ $args =~ ^[A-Za-z]:\\ && ! ${args,,} =~ ^c:\\windows\\ ]] || continue
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
            echo "$args"
    done < <(ps -eo pid=,args=)
}
# Runs a program and waits for everything it started (the uninstaller goes on from a copy).
run() {
    wine "$@" || return $?
    local left
    for _ in $(seq 600); do
        left=$(programs)
        [ -z "$left" ] && return 0
        sleep 0.1
    done
    fail "still running a minute after $(basename "$1") ended: $left"
}

saved_path=$(reg_value "$(reg_key 'HKCU\Environment')" Path)
restore() {
    set_user_path "${saved_path#*:}"
    wineserver -k # writes the registry out
}
trap restore EXIT

long=$(printf 'C:\\Tools\\%04d;' $(seq 1 120))
long=${long%;}
# PATH before; after the installation; after the uninstallation.
cases=(
    "" "$folder" ""
    '%USERPROFILE%\bin;C:\Tools' "%USERPROFILE%\\bin;C:\\Tools;$folder" '%USERPROFILE%\bin;C:\Tools'
    "C:\\Tools;$folder" "C:\\Tools;$folder" 'C:\Tools'
    "$long" "$long" "$long"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
    before=${cases[i]} after=${cases[i + 1]} gone=${cases[i + 2]}
    step "PATH before: '${before:0:60}'"
    set_user_path "$before"
    rm -rf "$unix_folder"
    for attempt in 1 2; do # installing again adds nothing
        run "$installer" /S "/D=$folder" || fail "installer exited with $?"
    done

    for f in velunor-configurator.exe velunor-cli.exe uninstall.exe platforms/qwindows.dll; do
        [ -f "$unix_folder/$f" ] || fail "$f not installed"
    done
    listing=$(reg_key "$uninstall_key")
    entry="$(reg_value "$listing" DisplayIcon) $(reg_value "$listing" DisplayVersion)"
    entry+=" $(reg_value "$listing" Publisher)"
    [ "$entry" = "REG_SZ:$folder\\velunor-configurator.exe REG_SZ:1.0 REG_SZ:Holvenka" ] ||
        fail "uninstall entry: $entry"
    path=$(reg_value "$(reg_key 'HKCU\Environment')" Path)
    [ "$path" = "REG_EXPAND_SZ:$after" ] || fail "PATH after installing: '$path'"

    if [ "$after" != "$before" ]; then
        out=$(wine cmd /c 'cd /d C:\windows && velunor-cli --help' 2>/dev/null | tr -d '\r' |
            head -1)
        [[ $out == Usage:*velunor-cli* ]] || fail "velunor-cli by name in cmd: '$out'"
    fi
    if [ -f "$resources_test" ] && [ $i -eq 0 ]; then
        VELUNOR_TEST_INSTALLED="$folder" VELUNOR_TEST_INSTALLER="Z:${installer//\//\\}" \
            wine "$resources_test" --gtest_filter='*Installer*' >"$WINEPREFIX/resources.log" 2>&1 ||
            { cat "$WINEPREFIX/resources.log" >&2; fail "icons"; }
        grep -q '^\[  PASSED  \] 1 test' "$WINEPREFIX/resources.log" ||
            { cat "$WINEPREFIX/resources.log" >&2; fail "icon test did not run"; }
    fi

    run "$unix_folder/uninstall.exe" /S || fail "uninstaller exited with $?"
    [ ! -e "$unix_folder" ] || fail "left behind: $(cd "$unix_folder" && find . | head -5)"
    [ -z "$(reg_value "$(reg_key "$uninstall_key")" DisplayName)" ] || fail "uninstall entry left"
    path=$(reg_value "$(reg_key 'HKCU\Environment')" Path)
    expected=""
    [ -n "$gone" ] && expected="REG_EXPAND_SZ:$gone"
    [ "$path" = "$expected" ] || fail "PATH after uninstalling: '$path'"
done
step "ok"
