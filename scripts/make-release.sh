#!/usr/bin/env bash
# Makes the release files of one built tree:
#   scripts/make-release.sh <build dir> <i686|x86_64> <output dir>
# writes kelvane-<version>-<target>.zip (kelvane.exe, kvctl.exe, srvany.exe, the user
# guide, the change log and the license, in a folder
# kelvane-<version>-<target>), the installer kelvane-<version>-<target>-setup.exe,
# the release notes kelvane-<version>-notes.md (the version's section of
# CHANGELOG.md), then SHA256SUMS for every file in the output dir. The
# version comes from the build's version.h, which the top-level
# CMakeLists.txt fills in; a version without a section in CHANGELOG.md and
# in packaging/CHANGELOG-zh.txt is refused.
#
# The user guide (packaging/README-zh.txt) is filled in for each copy: the
# version, the target, whether the release is signed, and the parts of the
# installed copy (#if setup ... #endif) or of the zip (#if zip ... #endif).
#
# Signing: with KELVANE_SIGN_PKCS12 naming a PKCS#12 certificate file (and
# KELVANE_SIGN_PASSWORD its password, if it has one), every executable and
# the installer are signed with osslsigncode. Without it the release is
# unsigned, and the script, the guide and the notes say so.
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

# The version's section of the change log, without the blank lines around it.
changes="$(awk -v heading="## $version" '$0 == heading { on = 1; next } /^## / { on = 0 } on' \
           "$here/CHANGELOG.md" | sed -e '/./,$!d')"
if [ -z "$changes" ]; then
    echo "make-release: CHANGELOG.md has no section '## $version'" >&2
    exit 1
fi
if ! grep -qx "版本 $version" "$here/packaging/CHANGELOG-zh.txt"; then
    echo "make-release: packaging/CHANGELOG-zh.txt has no section '版本 $version'" >&2
    exit 1
fi

if [ -n "${KELVANE_SIGN_PKCS12:-}" ]; then
    signed=1
    signature_zh="本版本的 kelvane.exe、kvctl.exe、srvany.exe、卸载程序和安装程序带有 Authenticode 数字签名。"
    signature_en="The programs and the installers carry an Authenticode signature."
else
    signed=0
    signature_zh="本版本的程序和安装程序没有数字签名。"
    signature_en="This release is not signed: check the files against SHA256SUMS."
fi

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

# The user guide of one copy (setup or zip) as Windows text.
write_guide() {
    local filled="$stage/README-$1.txt"
    awk -v variant="$1" -v version="$version" -v target="$arch" -v signature="$signature_zh" '
        /^#if / { skipping = ($2 != variant); next }
        /^#endif/ { skipping = 0; next }
        skipping { next }
        { gsub(/@VERSION@/, version); gsub(/@TARGET@/, target); gsub(/@SIGNATURE@/, signature); print }
    ' "$here/packaging/README-zh.txt" > "$filled"
    if grep -n '@[A-Z]*@\|^#if\|^#endif' "$filled"; then
        echo "make-release: the user guide keeps a placeholder or a marker" >&2
        exit 1
    fi
    windows_text "$filled" "$2"
}

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$release" "$stage/setup"
cp "$build/kelvane.exe" "$build/kvctl.exe" "$build/srvany.exe" "$stage/$release/"
cp "$build/kvsetup.exe" "$here/src/resources/kelvane.ico" "$stage/setup/"
cp "$build/kvuninstall.exe" "$stage/setup/uninstall.exe"
write_guide zip "$stage/$release/README-zh.txt"
write_guide setup "$stage/setup/README-zh.txt"
windows_text "$here/packaging/LICENSE.txt" "$stage/$release/LICENSE.txt"
windows_text "$here/packaging/CHANGELOG-zh.txt" "$stage/$release/CHANGELOG-zh.txt"

if [ "$signed" = 1 ]; then
    for file in "$stage/$release/kelvane.exe" "$stage/$release/kvctl.exe" "$stage/$release/srvany.exe" \
                "$stage/setup/kvsetup.exe" "$stage/setup/uninstall.exe"; do
        sign "$file"
    done
fi

rm -f "$out/$release.zip" "$out/$release-setup.exe"
(cd "$stage" && TZ=UTC zip -q -X -r "$out/$release.zip" "$release")

# The installer's files: the zip's, with the installed copy's guide.
cp "$stage/$release/kelvane.exe" "$stage/$release/kvctl.exe" "$stage/$release/srvany.exe" \
   "$stage/$release/LICENSE.txt" \
   "$stage/$release/CHANGELOG-zh.txt" "$stage/setup/"
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DARCH="$arch" \
    -DSTAGEDIR="$stage/setup" -DOUTFILE="$out/$release-setup.exe" \
    "$here/packaging/kelvane.nsi"
if [ "$signed" = 1 ]; then
    sign "$out/$release-setup.exe"
    echo "make-release: $release signed with $KELVANE_SIGN_PKCS12"
else
    echo "make-release: $release is unsigned (no certificate in KELVANE_SIGN_PKCS12)"
fi

# The notes of the release, for both targets' files.
{
    echo "# Kelvane $version"
    echo
    echo "$changes"
    echo
    echo "## Files"
    echo
    echo "- \`kelvane-$version-i686-setup.exe\`, \`kelvane-$version-x86_64-setup.exe\`: the installers"
    echo "  (32-bit and 64-bit Windows; the x86_64 one is a 64-bit program)"
    echo "- \`kelvane-$version-i686.zip\`, \`kelvane-$version-x86_64.zip\`: the program without installing"
    echo "- \`SHA256SUMS\`: the SHA-256 of every file (\`sha256sum -c SHA256SUMS\`)"
    echo
    echo "$signature_en"
} > "$out/kelvane-$version-notes.md"

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum > SHA256SUMS)
echo "make-release: wrote $out/$release.zip, $out/$release-setup.exe and $out/kelvane-$version-notes.md"
