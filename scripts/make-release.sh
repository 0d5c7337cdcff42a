#!/usr/bin/env bash
# Makes the release files of one built tree:
#   scripts/make-release.sh <build dir> <i686|x86_64> <output dir>
# writes kelvane-<version>-<target>.zip (kelvane.exe, srvany.exe, the user
# guide and the license, in a folder kelvane-<version>-<target>) and the
# installer kelvane-<version>-<target>-setup.exe, then SHA256SUMS for every
# file in the output dir. The version comes from the build's version.h,
# which the top-level CMakeLists.txt fills in.
#
# Signing: with KELVANE_SIGN_PKCS12 naming a PKCS#12 certificate file (and
# KELVANE_SIGN_PASSWORD its password, if it has one), both executables and
# the installer are signed with osslsigncode. Without it the release is
# unsigned, and the script says so.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
arch="$2"
mkdir -p "$3"
out="$(cd "$3" && pwd)"

version="$(sed -n 's/^#define KELVANE_VERSION_TEXT *"\(.*\)"$/\1/p' "$build/generated/version.h")"
if [ -z "$version" ]; then
    echo "make-release: no version in $build/generated/version.h" >&2
    exit 1
fi
release="kelvane-$version-$arch"

sign() {
    local file="$1"
    local args=(sign -pkcs12 "$KELVANE_SIGN_PKCS12" -n Kelvane -h sha256)
    if [ -n "${KELVANE_SIGN_PASSWORD:-}" ]; then
        args+=(-pass "$KELVANE_SIGN_PASSWORD")
    fi
    if [ -n "${KELVANE_SIGN_TIMESTAMP:-}" ]; then
        args+=(-ts "$KELVANE_SIGN_TIMESTAMP")
    fi
    osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
}

# Text for Notepad: UTF-8 with a byte-order mark and CR LF line ends.
windows_text() {
    printf '\xef\xbb\xbf' > "$2"
    sed 's/$/\r/' "$1" >> "$2"
}

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$release"
cp "$build/kelvane.exe" "$build/srvany.exe" "$stage/$release/"
cp "$build/kvsetup.exe" "$here/src/resources/kelvane.ico" "$stage/"
windows_text "$here/packaging/README-zh.txt" "$stage/$release/README-zh.txt"
windows_text "$here/packaging/LICENSE.txt" "$stage/$release/LICENSE.txt"

if [ -n "${KELVANE_SIGN_PKCS12:-}" ]; then
    for file in "$stage/$release/kelvane.exe" "$stage/$release/srvany.exe" "$stage/kvsetup.exe"; do
        sign "$file"
    done
    signed=1
else
    signed=0
fi

rm -f "$out/$release.zip" "$out/$release-setup.exe"
(cd "$stage" && TZ=UTC zip -q -X -r "$out/$release.zip" "$release")

cp "$stage/kvsetup.exe" "$stage/kelvane.ico" "$stage/$release/"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DARCH="$arch" \
    -DSTAGEDIR="$stage/$release" -DOUTFILE="$out/$release-setup.exe" \
    "$here/packaging/kelvane.nsi"
if [ "$signed" = 1 ]; then
    sign "$out/$release-setup.exe"
    echo "make-release: $release signed with $KELVANE_SIGN_PKCS12"
else
    echo "make-release: $release is unsigned (no certificate in KELVANE_SIGN_PKCS12)"
fi

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum > SHA256SUMS)
echo "make-release: wrote $out/$release.zip and $out/$release-setup.exe"
