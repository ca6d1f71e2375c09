#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/app, made by scripts/build-windows.sh --tests)
# under Wine, on one virtual display with a window manager that all of them share: Wine keeps one
# desktop per prefix, which must not go away between tests. Arguments go to CTest.
set -u
cd "$(dirname "$0")/../.."
fifo_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$fifo_dir/display" ] && break
  sleep 0.1
done
if [ ! -s "$fifo_dir/display" ]; then
  echo "Xvfb did not start:" >&2; cat "$fifo_dir/xvfb.log" >&2
  kill "$xvfb_pid" 2>/dev/null; rm -rf "$fifo_dir"; exit 1
fi
export DISPLAY=":$(head -n1 "$fifo_dir/display")"
openbox >/dev/null 2>&1 &
wm_pid=$!
(cd build-windows/app && ctest --output-on-failure "$@")
rc=$?
# These prefixes' servers only (the suites' and the package test's): they would otherwise outlive
# the display by up to 30 s.
for prefix in build-windows/app/wine/prefix build-windows/app/tests/win/wine/prefix; do
  [ -d "$prefix" ] && WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k 2>/dev/null
done
kill "$wm_pid" "$xvfb_pid" 2>/dev/null
wait "$wm_pid" "$xvfb_pid" 2>/dev/null
rm -rf "$fifo_dir"
exit $rc
