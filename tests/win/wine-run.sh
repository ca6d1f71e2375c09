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
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$dir/home"
(
  flock 9
  # Every Wine program below closes the lock: what it leaves running (the session) must not hold it.
  if [ ! -f "$WINEPREFIX/.velarix-ready-2" ]; then
    # Windows' own monospace fonts, which Wine lacks, stand in as DejaVu Sans Mono (fonts-dejavu-core).
    # A crash ends the program with its backtrace instead of a dialog that waits for a click.
    "$wine" wineboot -i >/dev/null 2>&1 9>&- &&
      for font in Consolas "Courier New"; do
        "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "DejaVu Sans Mono" /f >/dev/null 2>&1 9>&-
      done &&
      "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 9>&- &&
      touch "$WINEPREFIX/.velarix-ready-2"
  fi
  # The session (the server and Wine's own services) is started here, away from the caller's output:
  # started by a program, its services would hold that program's output open, and CTest would wait
  # for the whole session to end before it saw the test end. It stays 30 s after its last program.
  "$wineserver" -p30 </dev/null >/dev/null 2>&1 9>&-
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
) 9>"$dir/.prefix-lock"
exec "$wine" "$@"
