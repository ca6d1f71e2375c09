#!/usr/bin/env bash
# Velarix without the internet: builds, starts the portal simulator on a free port and opens the
# Velarix window pointed at it (VELARIX_PORTAL_URL). The default scenario asks for a login: in the
# Chrome window log in by hand (any RUC and password, the captcha is a sum), open the received
# documents and press "Consultar"; then "Iniciar descarga" in the Velarix window.
# --terminal runs the same steps without the window (velarix-demo-run), on a scenario that skips
# the login unless one is given; without a display, Chrome then runs on a private Xvfb display.
# Usage: tools/portal-sim/demo.sh [--terminal] [scenario.json]
set -euo pipefail
cd "$(dirname "$0")/../.."
terminal=0
if [ "${1:-}" = "--terminal" ]; then
  terminal=1
  shift
fi
if [ $terminal -eq 1 ]; then
  scenario="${1:-tools/portal-sim/scenarios/demo-sin-login.json}"
else
  scenario="${1:-tools/portal-sim/scenarios/demo.json}"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "La ventana de Velarix necesita un escritorio (DISPLAY). Sin él: $0 --terminal" >&2
    exit 1
  fi
fi
./scripts/setup.sh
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
echo "Los documentos se guardan en $HOME/Downloads/Velarix/{RUC}/{recibidos|emitidos}/{año}/{mes}/"
if [ $terminal -eq 1 ]; then
  run=(./build/tools/demo-run/velarix-demo-run)
  [ -n "${DISPLAY:-}" ] || run=(./tests/with-xvfb.sh "${run[@]}")
else
  run=(./build/src/app/velarix)
fi
VELARIX_PORTAL_URL="$url" "${run[@]}"
