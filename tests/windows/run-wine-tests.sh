#!/usr/bin/env bash
# The cross-built test programs under Wine (ctest in build/windows), all against one Wine server
# started before them and ended after them: a server of their own would start Wine's services
# again and again while the programs come and go.
#   tests/windows/run-wine-tests.sh [CTEST ARGUMENTS]    (default: --output-on-failure -j2)
# Uses the prefix cmake/wine-run gives the test programs (build/wine unless WINEPREFIX is set).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
[ $# -gt 0 ] || set -- --output-on-failure -j2

# The first use makes the prefix, the way the test programs would.
[ -f "$WINEPREFIX/system.reg" ] || "$root/cmake/wine-run" cmd /c exit >/dev/null 2>&1
# A server already running would not become the lasting one.
wineserver -w
wineserver -p
trap 'wineserver -k' EXIT # it writes the registry out as it ends
# Wine's services start with the first program and keep its standard error: not a test's, whose
# output ctest reads until the last holder closes it.
wine cmd /c exit </dev/null >/dev/null 2>&1
ctest --test-dir "$root/build/windows" "$@"
