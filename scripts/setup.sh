#!/usr/bin/env bash
# Installs what Velarix needs on Debian 12 (skipping what is already there) and builds it in build/.
#   setup.sh          building and running Velarix (scripts/start.sh, the demo)
#   setup.sh --tests  that, plus what the tests need, and the build with its tests
set -euo pipefail
cd "$(dirname "$0")/.."
tests=0
[ "${1:-}" = "--tests" ] && tests=1

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libcpp-httplib-dev libzip-dev zlib1g-dev
          libxlsxwriter-dev chromium chromium-driver qt6-translations-l10n)
if [ $tests -eq 1 ]; then
  # The browser suites' displays, the desktop tests, the workbook checks (LibreOffice recalculates
  # the month workbook headless) and the Windows build with its tests under Wine
  # (scripts/build-windows.sh installs its own part); icoutils reads the Windows program's
  # resources back. Noto Sans Mono and Liberation are common fonts that change what the log's and the
  # buttons' fonts fall back to: the tests run with them as users' machines have them. poppler-utils
  # renders the workbook's printed pages to look at, in Carlito, the stand-in for the workbook's
  # Calibri that LibreOffice users have.
  # dbus-daemon runs the private bus on which a stand-in for logind takes the run's sleep inhibitor.
  packages+=(xvfb xauth openbox xdotool x11-utils libxcb1-dev python3-openpyxl unzip wine64 fonts-dejavu-core
            fonts-noto-mono fonts-liberation2 icoutils libreoffice-calc-nogui poppler-utils fonts-crosextra-carlito dbus-daemon)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# One build folder for both: the test command always turns the tests on, so a build made by the
# start command never leaves it with no test to run; the start command keeps what is there.
if [ $tests -eq 1 ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
elif [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build --parallel "$(nproc)"
