#!/usr/bin/env bash
# A whole Velarix run without the internet: builds, starts the portal simulator on a free port and
# runs one download with the program's own engine (velarix-demo-run), pointed at it through
# VELARIX_PORTAL_URL. The default scenario skips the login; with scenarios/demo.json log in by hand
# in the Chrome window (any RUC and password, the captcha is a sum) and run the query.
# Without a display, Chrome runs on a private Xvfb display.
# Usage: tools/portal-sim/demo.sh [scenario.json]
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/setup.sh
scenario="${1:-tools/portal-sim/scenarios/demo-sin-login.json}"
out=$(mktemp)
./build/tools/portal-sim/velarix-portal-sim --scenario "$scenario" >"$out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 1 100); do
  [ -s "$out" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
url=$(head -n1 "$out")
if [ -z "$url" ]; then
  echo "El simulador del portal no arrancó." >&2
  exit 1
fi
echo "Portal simulado en $url (inicio: $url/sri-en-linea/inicio/NAT)"
run=(./build/tools/demo-run/velarix-demo-run)
[ -n "${DISPLAY:-}" ] || run=(./tests/with-xvfb.sh "${run[@]}")
VELARIX_PORTAL_URL="$url" "${run[@]}"
