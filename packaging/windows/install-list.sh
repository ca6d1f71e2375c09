#!/usr/bin/env bash
# The files one installer writes, from the staged program folder: velarix.nsi runs it when it is
# compiled.  install-list.sh STAGE NSH LIST
#   NSH   NSIS macros: VELARIX_INSTALL_FILES copies every staged file into $INSTDIR;
#         VELARIX_FOR_EACH_NAME M and VELARIX_FOR_EACH_DIR M (deepest first) insert macro M
#         with each relative name, the uninstaller and the list included.
#   LIST  those names, one a line, UTF-16LE with a BOM and CRLF: installed as LIST_NAME so that a
#         later version removes exactly them and nothing of the user's.
set -euo pipefail
stage=$1 nsh=$2 list=$3
extra=(uninstall.exe velarix-archivos.txt)

cd "$stage"
mapfile -t files < <(find . -type f -printf '%P\n' | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || { echo "install-list.sh: no files in $stage" >&2; exit 1; }
for f in "${files[@]}" "${extra[@]}"; do
  # What NSIS or Windows would read otherwise: wildcards, quotes, the variable sign.
  case "$f" in *[\"\$\*\?\<\>\|:\\]*) echo "install-list.sh: a name Windows cannot take: $f" >&2; exit 1 ;; esac
done
for e in "${extra[@]}"; do
  [ ! -e "$e" ] || { echo "install-list.sh: $e is the installer's own name" >&2; exit 1; }
done

win() { printf '%s' "${1//\//\\}"; }
{
  printf '\xef\xbb\xbf; Made by install-list.sh from the staged folder.\n'
  printf '!define VELARIX_LIST_NAME "%s"\n' "${extra[1]}"
  printf '!macro VELARIX_INSTALL_FILES\n'
  dir=-
  for f in "${files[@]}"; do
    d=$(dirname "$f")
    if [ "$d" != "$dir" ]; then
      if [ "$d" = . ]; then printf '  SetOutPath "$INSTDIR"\n'; else printf '  SetOutPath "$INSTDIR\\%s"\n' "$(win "$d")"; fi
      dir=$d
    fi
    printf '  File "%s/%s"\n' "$stage" "$f"
  done
  printf '!macroend\n'
  printf '!macro VELARIX_FOR_EACH_NAME m\n'
  for f in "${files[@]}" "${extra[@]}"; do printf '  !insertmacro ${m} "%s"\n' "$(win "$f")"; done
  printf '!macroend\n'
  printf '!macro VELARIX_FOR_EACH_DIR m\n'
  for f in "${files[@]}"; do
    d=$(dirname "$f")
    while [ "$d" != . ]; do echo "$d"; d=$(dirname "$d"); done
  done | LC_ALL=C sort -u | awk -F/ '{ print NF "\t" $0 }' | sort -rn -s -k1,1 | cut -f2 |
    while read -r d; do printf '  !insertmacro ${m} "%s"\n' "$(win "$d")"; done
  printf '!macroend\n'
} > "$nsh"

printf '%s\r\n' "${files[@]//\//\\}" "${extra[@]}" | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } > "$list"
