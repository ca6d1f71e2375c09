#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/app, made by scripts/build-windows.sh --tests)
# under Wine, on one virtual display with a window manager that all of them share: Wine keeps one
# desktop per prefix, which must not go away between tests. Arguments go to CTest.
set -u
cd "$(dirname "$0")/../.."
# The display comes from the one-test runner, which calls this script back on it.
if [ -z "${VELARIX_WINE_DISPLAY:-}" ]; then
  VELARIX_WINE_DISPLAY=1 exec tests/with-xvfb.sh "$PWD/tests/win/run-windows-tests.sh" "$@"
fi
openbox >/dev/null 2>&1 &
wm_pid=$!
(cd build-windows/app && ctest --output-on-failure "$@")
rc=$?
# These prefixes' servers only (the suites', the accented user's and the package test's): they would otherwise outlive
# the display by up to 30 s.
for prefix in build-windows/app/wine/prefix build-windows/app/wine-*/prefix build-windows/app/tests/win/wine/prefix; do
  [ -d "$prefix" ] && WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k 2>/dev/null
done
kill "$wm_pid" 2>/dev/null
wait "$wm_pid" 2>/dev/null
exit $rc
