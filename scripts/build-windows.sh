#!/usr/bin/env bash
# Builds Velarix for 64-bit Windows on Debian 12 with mingw-w64, from Debian packages and Debian
# source packages only, and packs build-windows/Velarix-<version>-win64.zip.
#
#   scripts/build-windows.sh           the program and its zip
#   scripts/build-windows.sh --tests   the same with the test programs (run under Wine by test.sh)
#
# The libraries for Windows (Qt's qtbase, libzip, libxlsxwriter, cpp-httplib's header) are built
# once from their Debian sources into a prefix that is kept as a tar.zst in the user's cache folder,
# named by the source versions and the flag set below; later runs only build Velarix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

jobs=${VELARIX_JOBS:-$(nproc)}
out=$root/build-windows
cache_dir=${XDG_CACHE_HOME:-$HOME/.cache}/velarix
target=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_get() { "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

packages=(build-essential cmake ninja-build pkg-config dpkg-dev zstd zip binutils-mingw-w64-x86-64
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n nsis osslsigncode)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's source packages: deb-src beside the binary entries, once, from the same mirrors the
# machine already uses (a CI mirror or proxy included).
src_list=/etc/apt/sources.list.d/velarix-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Enabling Debian source packages in $src_list"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  else
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | sed 's/^deb /deb-src /' |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/velarix-src.list >/dev/null
  fi
  apt_get update -qq
fi

# The version apt would fetch for a source package (the candidate, not the first listed).
src_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null | sed -n "s/.*'\([^']*\)\.dsc'.*/\1/p" | head -n1 |
    sed 's/^[^_]*_//'
}
sources=(qt6-base libzip libxlsxwriter cpp-httplib)
key=""
for s in "${sources[@]}"; do
  v=$(src_version "$s")
  [ -n "$v" ] || { apt_get update -qq; v=$(src_version "$s"); }
  [ -n "$v" ] || { echo "No Debian source for $s" >&2; exit 1; }
  key+="$s=$v;"
done
gcc_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
key+="gcc=$gcc_version;"

# The flag set of the prefix: every option below is part of the cache name.
qt_flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_pkg_config=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_zstd=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_brotli=OFF -DFEATURE_gssapi=OFF
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_concurrent=ON -DFEATURE_testlib=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_png=ON -DFEATURE_ico=ON)
zip_flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF
  -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF
  -DBUILD_DOC=OFF)
xlsx_flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF
  -DBUILD_EXAMPLES=OFF)
# The libraries' compiled-in source paths (assertions, __FILE__) are mapped away, so that what ships
# does not hold this machine's folders.
# libxlsxwriter opens its files through the narrow C calls under MinGW: this header, forced into its
# sources, opens them by their UTF-8 names through the wide ones.
wide_names=$root/packaging/windows/wide-file-names.h
key+="${qt_flags[*]};${zip_flags[*]};${xlsx_flags[*]};file-prefix-map;$(sha256sum "$toolchain" | cut -c1-16)"
key+=";$(sha256sum "$wide_names" | cut -c1-16)"
prefix_name=win64-prefix-$(printf '%s' "$key" | sha256sum | cut -c1-16)
tarball=$cache_dir/$prefix_name.tar.zst
prefix=$out/prefix

# The host Qt (the same Debian version) supplies moc, rcc and uic to the cross build.
host=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

build_prefix() {
  local work=$out/deps
  rm -rf "$work" "$prefix.new"
  mkdir -p "$work" "$prefix.new"
  local p=$prefix.new
  echo "Building the Windows libraries once ($key)"
  (cd "$work" && apt-get source -qq --only-source "${sources[@]}" >/dev/null 2>&1) ||
    (cd "$work" && apt-get source -q --only-source "${sources[@]}")
  local map="-ffile-prefix-map=$work/= -ffile-prefix-map=$p/="
  local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELARIX_WIN_PREFIX="$p"
                -DCMAKE_INSTALL_PREFIX="$p" -DCMAKE_PREFIX_PATH="$p"
                -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map")

  # cpp-httplib is header-only upstream: its header, for the test servers.
  mkdir -p "$p/include"
  cp "$work"/cpp-httplib-*/httplib.h "$p/include/"

  cmake -S "$work"/libzip-*/ -B "$work/libzip-build" "${common[@]}" "${zip_flags[@]}"
  cmake --build "$work/libzip-build" --parallel "$jobs"
  cmake --install "$work/libzip-build"

  cmake -S "$work"/libxlsxwriter-*/ -B "$work/xlsx-build" "${common[@]}" "${xlsx_flags[@]}" \
    -DCMAKE_C_FLAGS="$map -include $wide_names"
  cmake --build "$work/xlsx-build" --parallel "$jobs"
  cmake --install "$work/xlsx-build"

  cmake -S "$work"/qt6-base-*/ -B "$work/qt-build" "${common[@]}" "${host[@]}" "${qt_flags[@]}"
  cmake --build "$work/qt-build" --parallel "$jobs"
  cmake --install "$work/qt-build"

  mkdir -p "$cache_dir"
  tar -C "$p" -I 'zstd -T0 -10' -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  rm -rf "$work"
  mv "$p" "$prefix"
  echo "$prefix_name" > "$prefix/.velarix-prefix"
}

if [ "$(cat "$prefix/.velarix-prefix" 2>/dev/null)" != "$prefix_name" ]; then
  rm -rf "$prefix"
  if [ -f "$tarball" ]; then
    echo "Using the Windows libraries from $tarball"
    mkdir -p "$prefix.new"
    tar -C "$prefix.new" -I zstd -xf "$tarball"
    mv "$prefix.new" "$prefix"
    echo "$prefix_name" > "$prefix/.velarix-prefix"
  else
    build_prefix
  fi
fi

app=$out/app
if [ ! -f "$app/build.ninja" ] || [ "$(cat "$app/.velarix-prefix" 2>/dev/null)" != "$prefix_name" ]; then
  rm -rf "$app"
  cmake -S "$root" -B "$app" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELARIX_WIN_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" "${host[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=$with_tests
  echo "$prefix_name" > "$app/.velarix-prefix"
else
  cmake "$app" -DBUILD_TESTING=$with_tests >/dev/null
fi
cmake --build "$app" --parallel "$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$app/CMakeCache.txt")
name=Velarix-$version-win64
stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"
cp "$app/src/app/velarix.exe" "$stage/"
cp -r "$root/resources" "$stage/"
cp -r "$app/src/app/translations" "$stage/"

# The DLLs velarix.exe loads, found by following the PE imports through our prefix and the mingw
# runtime; Windows' own DLLs are left out by name (Wine has some of ours, such as zlib1.dll, so
# asking Wine would hide a missing one).
windows_dlls=$(echo " advapi32 authz bcrypt comctl32 comdlg32 crypt32 d3d11 d3d12 d3d9 dnsapi dwmapi dwrite dxgi
  gdi32 gdiplus imm32 iphlpapi kernel32 mpr msvcrt ncrypt netapi32 ole32 oleaut32 opengl32 rpcrt4
  secur32 setupapi shell32 shcore shlwapi user32 userenv uxtheme version winmm winspool wldap32
  wtsapi32 ws2_32 ntdll mswsock normaliz winhttp wininet d2d1 oleacc cfgmgr32 usp10 dbghelp powrprof
  synchronization kernelbase " | tr -s ' \n' '  ')
dll_dirs=("$prefix/bin" "$prefix/lib" /usr/$target/lib /usr/lib/gcc/$target/*-posix)
find_dll() {
  local want=${1,,} d f
  for d in "${dll_dirs[@]}"; do
    for f in "$d"/*; do
      [ "$(basename "${f,,}")" = "$want" ] && { echo "$f"; return 0; }
    done
  done
  return 1
}
imports() { "$target-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll tls/qschannelbackend.dll)
for pl in "${plugins[@]}"; do
  mkdir -p "$stage/$(dirname "$pl")"
  cp "$prefix/plugins/$pl" "$stage/$pl"
done
queue=("$stage/velarix.exe")
for pl in "${plugins[@]}"; do queue+=("$stage/$pl"); done
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}; queue=("${queue[@]:1}")
  for dll in $(imports "$f"); do
    low=${dll,,}
    [ -n "${seen[$low]:-}" ] && continue
    seen[$low]=1
    base=${low%.dll}
    case "$low" in api-ms-*|ext-ms-*) continue ;; esac
    [[ "$windows_dlls" == *" $base "* ]] && continue
    src=$(find_dll "$low") || { echo "A DLL that velarix.exe needs was not found: $dll" >&2; exit 1; }
    cp "$src" "$stage/$(basename "$src")"
    queue+=("$stage/$(basename "$src")")
  done
done

find "$stage" -iname '*.exe' -o -iname '*.dll' | while read -r b; do "$target-strip" --strip-unneeded "$b"; done

# Signed when a certificate is given (packaging/windows/sign.sh says how): the program and every
# DLL here, then the uninstaller and the installer as makensis writes them.
nsis_sign=()
if [ -n "${VELARIX_SIGN_PFX:-}" ] && [ -n "${VELARIX_SIGN_PASS:-}" ]; then
  sign=$root/packaging/windows/sign.sh
  find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -print0 | xargs -0 -n1 "$sign"
  nsis_sign=(-DSIGN="$sign")
  signed="signed"
else
  signed="unsigned (VELARIX_SIGN_PFX and VELARIX_SIGN_PASS sign it)"
fi

(cd "$out" && zip -qr "$name.zip" "$name")
setup=$out/Velarix-$version-setup.exe
rm -f "$setup"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" \
  -DICON="$root/packaging/windows/velarix.ico" "${nsis_sign[@]}" \
  "$root/packaging/windows/velarix.nsi"
echo "Windows package, $signed:"
(cd "$out" && sha256sum "Velarix-$version-setup.exe" "$name.zip")
