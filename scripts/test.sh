#!/usr/bin/env bash
# Set up, build and run the whole test suite: the Debian build's tests, then the Windows build's
# under Wine. Browser tests open real Chromium windows under their own Xvfb (no display needed);
# each test has its own ports, folders and profile, so they run in parallel. The first run on a
# machine also builds the Windows libraries once (see scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --tests
./scripts/build-windows.sh --tests
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
rc=0
(cd build && ctest --output-on-failure --parallel "$jobs" "$@") || rc=$?
tests/win/run-windows-tests.sh --parallel "$jobs" "$@" || rc=$?
exit $rc
