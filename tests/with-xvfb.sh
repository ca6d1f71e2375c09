#!/usr/bin/env bash
# Runs one test under its own virtual display. Xvfb picks a free display number itself
# (-displayfd), so parallel tests never race for one the way `xvfb-run -a` can.
set -u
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
"$@"
rc=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
rm -rf "$fifo_dir"
exit $rc
