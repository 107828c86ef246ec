#!/usr/bin/env bash
# Installs what the build, the demo and the tests need on Debian. Skips in seconds when all is there.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have cmake || need+=(cmake)
have g++ || need+=(g++)
have make || need+=(make)
have i686-w64-mingw32-g++-posix || need+=(g++-mingw-w64-i686-posix)
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix)
have i686-w64-mingw32-windres || need+=(binutils-mingw-w64-i686)
have x86_64-w64-mingw32-windres || need+=(binutils-mingw-w64-x86-64)
have wine || need+=(wine)
pkg_ok wine32:i386 || need+=(wine32:i386)
# 64-bit prefixes, as on the 64-bit Windows of a classroom PC (the 32-bit programs run in WoW64,
# with SysWOW64 and the registry's two views); without it a prefix is a 32-bit one.
pkg_ok wine64 || need+=(wine64)
have Xvfb || need+=(xvfb)
have xdotool || need+=(xdotool)
# Two monitors for the end-to-end tests: Xorg with the dummy driver, laid out with xrandr.
have Xorg || need+=(xserver-xorg-core)
pkg_ok xserver-xorg-video-dummy || need+=(xserver-xorg-video-dummy)
have xrandr || need+=(x11-xserver-utils)
# Wine (32-bit) sees each RandR output as a monitor only with the i386 RandR library.
pkg_ok libxrandr2:i386 || need+=(libxrandr2:i386)
[ -x /usr/bin/python3 ] || need+=(python3)
# The end-to-end tests run on Debian's Python with Debian's pytest.
/usr/bin/python3 -c "import pytest" >/dev/null 2>&1 || need+=(python3-pytest)
pkg_ok libgtest-dev || need+=(libgtest-dev)
pkg_ok libgmock-dev || need+=(libgmock-dev)
pkg_ok googletest || need+=(googletest)
pkg_ok libbenchmark-dev || need+=(libbenchmark-dev)
have xwd || need+=(x11-apps)
# The fonts Wine draws text with: the ones its package recommends, installed by name so that a bare
# machine and one with recommended packages show the screenshot tests the same text.
for font in fonts-wine fonts-liberation fonts-dejavu-core; do pkg_ok $font || need+=($font); done
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
have clang++ || need+=(clang)
pkg_ok libclang-rt-14-dev || need+=(libclang-rt-14-dev)
# The installer is built with wixl and finished with msibuild (msitools).
have wixl || need+=(wixl)
have msibuild || need+=(msitools)
# Signed programs and packages (package.sh --sign) and the tests that check them.
have osslsigncode || need+=(osslsigncode)
have openssl || need+=(openssl)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
