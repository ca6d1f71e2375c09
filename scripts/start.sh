#!/usr/bin/env bash
# Set up, build and start Velarix.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
exec ./build/src/app/velarix "$@"
