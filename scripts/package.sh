#!/usr/bin/env bash
# Builds the installer Velmora-<version>.msi from the 32-bit Windows build, with wixl and msibuild
# (Debian packages wixl and msitools; scripts/install-deps.sh installs them).
#
#   bash scripts/package.sh [--build DIR] [--version X.Y.Z] [--output FILE]
#                           [--sign PFX [--password-file FILE] [--timestamp URL] [--url URL]]
#
#   --build DIR      the i686 build holding velmora.exe, RunServer.exe, StopServer.exe and
#                    OrvixSDK.dll (default build/i686)
#   --version X.Y.Z  product version (default: the VERSION of the project() call in CMakeLists.txt),
#                    written into the package and into the version block of every program in it
#   --output FILE    the package (default DIR/Velmora-<version>.msi)
#   --sign PFX       Authenticode (SHA-256, osslsigncode) with the certificate and key of the
#                    PKCS#12 file PFX: signs velmora.exe, RunServer.exe, StopServer.exe, the
#                    OrvixSDK.dll stand-in and board_demo.exe, builds the package from the signed
#                    files and signs the package. The signed board_demo.exe (the board-application
#                    kit's example, not in the package) is written beside the package.
#   --password-file FILE  the PFX's password: the first line of FILE, without a leading UTF-8
#                    byte-order mark or a trailing CR (a file saved on Windows), for openssl and
#                    osslsigncode alike (none: a PFX without one). The tools read it from a file
#                    of the script's own, readable by its user alone and removed at the end: never
#                    on a command line, never printed.
#   --timestamp URL  an RFC 3161 time-stamping server to countersign each signature with
#   --url URL        the address in the signature's description (default: HOMEPAGE_URL of the
#                    project() call in CMakeLists.txt)
#
# A PFX that is missing, cannot be read, needs another password, holds an expired (or not yet
# valid) certificate or one that is not for code signing stops the script with one line and exit
# code 1 before anything is built; nothing is written to the output until every file is signed.
# A certificate whose subject has no organization (O=) gets one warning line: AppLocker's
# publisher rules name the publisher by the subject's O, L, S and C.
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
SIGN_PFX=""
PASSWORD_FILE=""
TIMESTAMP_URL=""
SIGN_URL=""
PASS_FILE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build | --version | --output | --sign | --password-file | --timestamp | --url)
      if [ $# -lt 2 ]; then echo "package.sh: $1 needs a value" >&2; exit 2; fi ;;
  esac
  case "$1" in
    # Paths given on the command line are the caller's: relative to the caller's folder.
    --build) BUILD=$(cd "$CALLER" && realpath -m "$2"); shift 2 ;;
    --version) VERSION=$2; shift 2 ;;
    --output) OUTPUT=$(cd "$CALLER" && realpath -m "$2"); shift 2 ;;
    --sign) SIGN_PFX=$(cd "$CALLER" && realpath -m "$2"); shift 2 ;;
    --password-file) PASSWORD_FILE=$(cd "$CALLER" && realpath -m "$2"); shift 2 ;;
    --timestamp) TIMESTAMP_URL=$2; shift 2 ;;
    --url) SIGN_URL=$2; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$SIGN_PFX" ] && [ -n "$PASSWORD_FILE$TIMESTAMP_URL$SIGN_URL" ]; then
  echo "package.sh: --password-file, --timestamp and --url go with --sign" >&2
  exit 2
fi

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

# Every failure from here on: one line, exit code 1.
fail() {
  echo "package.sh: $*" >&2
  exit 1
}

# The work folder (the staged files, the signer's certificate, the password as the tools read it;
# never a key), readable by this user alone and removed at the end whatever happens.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Reads the PFX's certificate with its password and checks that it can sign code now.
check_signing_certificate() {
  local pfx=$1 err=$WORK/openssl.err cert=$WORK/signer.pem
  for tool in openssl osslsigncode; do
    command -v $tool >/dev/null 2>&1 ||
      fail "$tool is missing (apt-get install $tool, or bash scripts/install-deps.sh)"
  done
  [ -e "$pfx" ] || fail "the certificate file $pfx does not exist"
  [ -f "$pfx" ] && [ -r "$pfx" ] || fail "the certificate file $pfx cannot be read"
  local password=""
  if [ -n "$PASSWORD_FILE" ]; then
    [ -f "$PASSWORD_FILE" ] && [ -r "$PASSWORD_FILE" ] ||
      fail "the password file $PASSWORD_FILE cannot be read"
    # openssl reads a file's first line, osslsigncode the whole file: each gets the same text,
    # taken here once (a last line without its LF counts too).
    IFS= read -r password <"$PASSWORD_FILE" || true
    password=${password#$'\xef\xbb\xbf'}
    password=${password%$'\r'}
  fi
  if [ -n "$password" ]; then
    PASS_FILE=$WORK/password
    (umask 077 && printf '%s' "$password" >"$PASS_FILE")  # printf is a builtin: no command line
    PASSIN=(-passin "file:$PASS_FILE")
    SIGN_PASS=(-readpass "$PASS_FILE")
  else
    # A PFX without a password; the empty one is no secret.
    PASSIN=(-passin pass:)
    SIGN_PASS=()
  fi
  # Only the certificate comes out: the private key stays in the PFX.
  if ! openssl pkcs12 -in "$pfx" "${PASSIN[@]}" -nokeys -clcerts -out "$cert" 2>"$err" </dev/null; then
    # A PFX of older Windows tools (RC2, 3DES) needs OpenSSL 3's legacy algorithms.
    if grep -qi "unsupported" "$err" &&
       openssl pkcs12 -legacy -in "$pfx" "${PASSIN[@]}" -nokeys -clcerts -out "$cert" 2>"$err" </dev/null; then
      :
    elif grep -qi "invalid password\|mac verify" "$err"; then
      [ -n "$PASSWORD_FILE" ] || fail "$pfx needs a password (--password-file FILE)"
      fail "the password does not open $pfx"
    else
      fail "$pfx cannot be read as a PKCS#12 (.pfx) certificate file"
    fi
  fi
  grep -q "BEGIN CERTIFICATE" "$cert" || fail "$pfx holds no certificate with a private key"
  local not_before not_after
  not_before=$(openssl x509 -in "$cert" -noout -startdate | cut -d= -f2)
  not_after=$(openssl x509 -in "$cert" -noout -enddate | cut -d= -f2)
  openssl x509 -in "$cert" -noout -checkend 0 >/dev/null ||
    fail "the certificate in $pfx expired on $not_after"
  [ "$(date -d "$not_before" +%s)" -le "$(date +%s)" ] ||
    fail "the certificate in $pfx is not valid before $not_before"
  # Without the extension a certificate serves every purpose; with it, code signing must be one.
  local usage
  usage=$(openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null || true)
  if [ -n "$usage" ] && ! grep -q "Code Signing" <<<"$usage"; then
    fail "the certificate in $pfx is not for code signing"
  fi
  if ! openssl x509 -in "$cert" -noout -subject -nameopt multiline | grep -q '^ *organizationName *='; then
    echo "package.sh: warning: the certificate's subject has no organization (O=): AppLocker publisher rules need it, they name the publisher by O, L, S and C" >&2
  fi
}

# sign IN OUT: an Authenticode signature (SHA-256) with the product's name and address.
sign() {
  local ts=()
  [ -n "$TIMESTAMP_URL" ] && ts=(-ts "$TIMESTAMP_URL")
  osslsigncode sign -pkcs12 "$SIGN_PFX" "${SIGN_PASS[@]}" -h sha256 -n Velmora -i "$SIGN_URL" \
      "${ts[@]}" -in "$1" -out "$2" >"$WORK/osslsigncode.log" 2>&1 </dev/null ||
    fail "osslsigncode could not sign $(basename "$1")${TIMESTAMP_URL:+ (is the time-stamping server $TIMESTAMP_URL reachable?)}"
}

PROGRAMS=(velmora.exe RunServer.exe StopServer.exe OrvixSDK.dll)
TARGETS=(velmora RunServer StopServer OrvixSDK)
if [ -n "$SIGN_PFX" ]; then
  check_signing_certificate "$SIGN_PFX"
  if [ -z "$SIGN_URL" ]; then
    SIGN_URL=$(sed -n 's/^project(velmora .*HOMEPAGE_URL "\([^"]*\)".*/\1/p' CMakeLists.txt)
  fi
  [ -n "$SIGN_URL" ] || fail "no --url, and no HOMEPAGE_URL in the project() call of CMakeLists.txt"
  PROGRAMS+=(board_demo.exe)
  TARGETS+=(board_demo)
fi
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
  cmake --build "$BUILD" -j"${VELMORA_JOBS:-2}" --target "${TARGETS[@]}" >&2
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
for tool in wixl msibuild msiinfo python3; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "package.sh: $tool is missing (apt-get install wixl msitools python3, or bash scripts/install-deps.sh)" >&2
    exit 1
  fi
done

mkdir -p "$(dirname "$OUTPUT")"
OUTPUT=$(cd "$(dirname "$OUTPUT")" && pwd)/$(basename "$OUTPUT")
# wixl finds files by relative name only: stage them in a folder of their own.
STAGE=$WORK/stage
mkdir "$STAGE"
cp "${PROGRAMS[@]/#/$BUILD/}" "$STAGE/"
# The package's version in every program's version block, before anything is signed.
python3 "$ROOT/scripts/stamp_version.py" "$VERSION" "${PROGRAMS[@]/#/$STAGE/}" ||
  fail "could not write the version $VERSION into the programs' version blocks"
if [ -n "$SIGN_PFX" ]; then
  mkdir "$WORK/signed"
  for f in "${PROGRAMS[@]}"; do
    sign "$STAGE/$f" "$WORK/signed/$f"
    mv -f "$WORK/signed/$f" "$STAGE/$f"
  done
fi
cp "$ROOT/src/win32/res/app.ico" "$STAGE/velmora.ico"
cp "$ROOT/scripts/velmora.wxs" "$STAGE/"
(cd "$STAGE" && wixl --arch x86 -D Version="$VERSION" -D VersionNext="$NEXT" -o "$STAGE/velmora.msi" velmora.wxs)
# What wixl cannot write (see velmora.wxs): the stand-in's component is NeverOverwrite (128) and
# Permanent (16); the action before the files-in-use check is an EXE from the Binary table (2)
# whose return is ignored (64), given the target folder ("[INSTALLDIR]." so that the quoted
# argument does not end in a backslash); the public properties that become the defaults
# (WriteDefaults) are secure, so that a managed or elevated install passes them on to the
# installer's script (added to the row wixl writes for its upgrade properties).
# The rollback and commit steps run the same helper from the Binary table (2), in the script
# (1024) as LocalSystem (2048), return ignored (64), as a rollback (256) or at the commit (512).
SECURE=$(msiinfo export "$STAGE/velmora.msi" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')
SECURE="${SECURE:+$SECURE;}SHORTCUT;CALIBRATE;GESTURES;DISPLAY;AUTORUN"
KEPT=""
for p in SHORTCUT CALIBRATE GESTURES DISPLAY AUTORUN; do
  KEPT+=" --keep \"$p=[VELMORA_DEFAULT_$p]\""
done
custom_action() {
  echo "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', $2, 'StopServerBinary', '$3')"
}
ROLLBACK=3394 COMMIT=3650
msibuild "$STAGE/velmora.msi" \
  -q "UPDATE \`Component\` SET \`Attributes\` = 144 WHERE \`Component\` = 'SdkStandIn'" \
  -q "UPDATE \`Property\` SET \`Value\` = '$SECURE' WHERE \`Property\` = 'SecureCustomProperties'" \
  -q "$(custom_action StopServerBeforeInstall 66 '--folder "[INSTALLDIR]." --before-install --wait-ms 15000')" \
  -q "$(custom_action RollbackRemoveStandIn $ROLLBACK '--folder "[INSTALLDIR]." --restore-stand-in')" \
  -q "$(custom_action CommitRemoveStandIn $COMMIT '--folder "[INSTALLDIR]." --commit-stand-in')" \
  -q "$(custom_action RollbackRemoveDefaults $ROLLBACK "--restore-defaults$KEPT")" \
  -q "$(custom_action RollbackWriteDefaults $ROLLBACK "--restore-defaults$KEPT")"
if [ -n "$SIGN_PFX" ]; then
  sign "$STAGE/velmora.msi" "$WORK/signed/velmora.msi"
  mv -f "$WORK/signed/velmora.msi" "$STAGE/velmora.msi"
  [ -z "$PASS_FILE" ] || rm -f "$PASS_FILE"
fi
# Into place by renaming within the output's folder: the output is whole or absent.
PARTIAL=""
trap 'rm -rf "$WORK" ${PARTIAL:+"$PARTIAL"}' EXIT
publish() {
  local from=$1 to=$2
  PARTIAL=$(mktemp "$to.partial.XXXXXX")
  cp "$from" "$PARTIAL"
  chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$PARTIAL"
  mv -f "$PARTIAL" "$to"
  PARTIAL=""
}
if [ -n "$SIGN_PFX" ]; then
  publish "$STAGE/board_demo.exe" "$(dirname "$OUTPUT")/board_demo.exe"
fi
publish "$STAGE/velmora.msi" "$OUTPUT"
echo "$OUTPUT"
