#!/usr/bin/env bash
# Set up, build and run the whole test suite. Browser tests open real Chromium windows under
# xvfb-run (no display needed); each test has its own ports, folders and profile, so they run
# in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cd build
ctest --output-on-failure --parallel "$jobs" "$@"
