#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh WINE_DIR DLL_DIRS PROGRAM ARGS...
# The Wine prefix and its home live in WINE_DIR (a new prefix links its user folders into HOME);
# DLL_DIRS, separated by "|", are the folders of the DLLs the program loads. The first caller creates the prefix,
# the others wait for it. The display is the caller's (the test command starts one).
set -u
dir=$1 winepath=$2
shift 2
export WINEPREFIX=$dir/prefix HOME=$dir/home WINEPATH=${winepath//|/;}
export XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache XDG_DATA_HOME=$dir/home/.local/share
export WINEDEBUG=${VELARIX_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$dir/home"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.velarix-ready" ]; then
    # Windows' own monospace fonts, which Wine lacks, stand in as DejaVu Sans Mono (fonts-dejavu-core).
    "$wine" wineboot -i >/dev/null 2>&1 &&
      for font in Consolas "Courier New"; do
        "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "DejaVu Sans Mono" /f >/dev/null 2>&1
      done && touch "$WINEPREFIX/.velarix-ready"
  fi
) 9>"$dir/.prefix-lock"
exec "$wine" "$@"
