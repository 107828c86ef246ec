#!/usr/bin/env bash
# Builds the installer Velmora-<version>.msi from the 32-bit Windows build, with wixl and msibuild
# (Debian packages wixl and msitools; scripts/install-deps.sh installs them).
#
#   bash scripts/package.sh [--build DIR] [--version X.Y.Z] [--output FILE]
#
#   --build DIR      the i686 build holding velmora.exe, RunServer.exe, StopServer.exe and
#                    OrvixSDK.dll (default build/i686)
#   --version X.Y.Z  product version (default: the VERSION of the project() call in CMakeLists.txt)
#   --output FILE    the package (default DIR/Velmora-<version>.msi)
#
# On a fresh clone this is the one command: it installs what is missing (install-deps.sh), and
# configures and builds the i686 tree when a program is missing from it. It ends by printing the
# package's path. The CMake target `msi` of the i686 build runs this script with the project's
# version (the programs are built by then). VELMORA_SKIP_DEPS=1 skips install-deps.sh;
# VELMORA_JOBS sets the build's parallel jobs (2).
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=$ROOT/build/i686
VERSION=""
OUTPUT=""
while [ $# -gt 0 ]; do
  case "$1" in
    # Paths given on the command line are the caller's: relative to the caller's folder.
    --build) BUILD=$(cd "$CALLER" && realpath -m "$2"); shift 2 ;;
    --version) VERSION=$2; shift 2 ;;
    --output) OUTPUT=$(cd "$CALLER" && realpath -m "$2"); shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$VERSION" ]; then
  VERSION=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fi
# Windows Installer compares major.minor.build: at most 255.255.65535.
if ! [[ $VERSION =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt 255 ] ||
   [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
  echo "package.sh: the version must be MAJOR.MINOR.BUILD within 255.255.65535, not '$VERSION'" >&2
  exit 2
fi
major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} build=${BASH_REMATCH[3]}
# The lowest version above this one, as Windows Installer compares versions.
if [ "$build" -lt 65535 ]; then
  NEXT=$major.$minor.$((build + 1))
elif [ "$minor" -lt 255 ]; then
  NEXT=$major.$((minor + 1)).0
else
  NEXT=$((major + 1)).0.0
fi

PROGRAMS=(velmora.exe RunServer.exe StopServer.exe OrvixSDK.dll)
missing() {
  local f
  for f in "${PROGRAMS[@]}"; do [ -f "$BUILD/$f" ] || return 0; done
  return 1
}
if [ "${VELMORA_SKIP_DEPS:-0}" != 1 ]; then
  bash "$ROOT/scripts/install-deps.sh"
fi
if missing; then
  echo "package.sh: building the i686 tree in $BUILD" >&2
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" >&2
  fi
  cmake --build "$BUILD" -j"${VELMORA_JOBS:-2}" --target velmora RunServer StopServer OrvixSDK >&2
fi
BUILD=$(cd "$BUILD" && pwd)
OUTPUT=${OUTPUT:-$BUILD/Velmora-$VERSION.msi}
for f in "${PROGRAMS[@]}"; do
  if [ ! -f "$BUILD/$f" ]; then
    echo "package.sh: $BUILD/$f is missing after the build" >&2
    exit 1
  fi
done
# The package installs into the 32-bit Program Files: only a 32-bit build belongs in it.
if ! od -A n -t x1 -j "$(( $(od -A n -t u4 -j 60 -N 4 "$BUILD/velmora.exe") + 4 ))" -N 2 \
    "$BUILD/velmora.exe" | grep -q "4c 01"; then
  echo "package.sh: $BUILD/velmora.exe is not a 32-bit x86 program" >&2
  exit 1
fi
for tool in wixl msibuild; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "package.sh: $tool is missing (apt-get install wixl msitools, or bash scripts/install-deps.sh)" >&2
    exit 1
  fi
done

mkdir -p "$(dirname "$OUTPUT")"
OUTPUT=$(cd "$(dirname "$OUTPUT")" && pwd)/$(basename "$OUTPUT")
# wixl finds files by relative name only: stage them in a folder of their own.
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
cp "$BUILD"/{velmora.exe,RunServer.exe,StopServer.exe,OrvixSDK.dll} "$STAGE/"
cp "$ROOT/src/win32/res/app.ico" "$STAGE/velmora.ico"
cp "$ROOT/scripts/velmora.wxs" "$STAGE/"
(cd "$STAGE" && wixl --arch x86 -D Version="$VERSION" -D VersionNext="$NEXT" -o "$STAGE/velmora.msi" velmora.wxs)
# What wixl cannot write (see velmora.wxs): the stand-in's component is NeverOverwrite (128) and
# Permanent (16); the action before the files-in-use check is an EXE from the Binary table (2)
# whose return is ignored (64), given the target folder ("[INSTALLDIR]." so that the quoted
# argument does not end in a backslash).
msibuild "$STAGE/velmora.msi" \
  -q "UPDATE \`Component\` SET \`Attributes\` = 144 WHERE \`Component\` = 'SdkStandIn'" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('StopServerBeforeInstall', 66, 'StopServerBinary', '--folder \"[INSTALLDIR].\" --before-install --wait-ms 15000')"
mv -f "$STAGE/velmora.msi" "$OUTPUT"
echo "$OUTPUT"
