#!/usr/bin/env bash
# Checks a release directory from outside Wine:
#   check_release.sh <dist dir> <release name, e.g. kelvane-1.0.0-i686> <source dir> <build dir>
# - The zip holds exactly the release folder with kelvane.exe, kvctl.exe, srvany.exe,
#   the guide, the change log and the license, all text as Windows text
#   (UTF-8 with a byte-order mark, CR LF).
# - The license names no web address; the zip's guide names its version and
#   target, says whether the release is signed, tells how the portable copy
#   keeps and loses its settings, and speaks of no uninstaller (the zip has
#   none).
# - The change log starts with this version, in English (CHANGELOG.md) and
#   in the release's Chinese one, both with the same versions; the release
#   notes hold this version's section of CHANGELOG.md.
# - The programs that ship (those of the zip, and kvsetup.exe and
#   uninstall.exe of the build, which the installer carries) have no debug
#   sections and no symbol table.
# - SHA256SUMS lists every file of the directory and every hash matches; a
#   copy with one changed byte must fail the same check, so that the check
#   is known to see a change.
set -uo pipefail
dist="$1"
release="$2"
source="$3"
build="$4"
failures=0
fail() { echo "release_files: $*"; failures=$((failures + 1)); }

version="${release#kelvane-}"
version="${version%-*}"
target="${release##*-}"

check_sums() {
    local dir="$1"
    local listed actual
    listed="$(cut -c67- "$dir/SHA256SUMS" | LC_ALL=C sort)"
    actual="$(cd "$dir" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)"
    [ "$listed" = "$actual" ] || return 1
    (cd "$dir" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1)
}

zip="$dist/$release.zip"
[ -f "$zip" ] || fail "no $zip"
[ -f "$dist/$release-setup.exe" ] || fail "no $dist/$release-setup.exe"
expected="$(printf '%s\n' "$release/" "$release/CHANGELOG-zh.txt" "$release/LICENSE.txt" \
            "$release/README-zh.txt" "$release/kelvane.exe" "$release/kvctl.exe" "$release/srvany.exe" | LC_ALL=C sort)"
entries="$(unzip -Z1 "$zip" | LC_ALL=C sort)"
[ "$entries" = "$expected" ] || fail "the zip holds:"$'\n'"$entries"$'\n'"expected:"$'\n'"$expected"

for text in README-zh.txt LICENSE.txt CHANGELOG-zh.txt; do
    head="$(unzip -p "$zip" "$release/$text" | head -c 3 | od -An -tx1 | tr -d ' ')"
    [ "$head" = efbbbf ] || fail "$text does not start with a UTF-8 byte-order mark ($head)"
    lines="$(unzip -p "$zip" "$release/$text" | wc -l)"
    crlf="$(unzip -p "$zip" "$release/$text" | grep -c $'\r$')"
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done

license="$(unzip -p "$zip" "$release/LICENSE.txt")"
if grep -Eq 'https?://|www\.' <<<"$license"; then
    fail "LICENSE.txt names a web address: $(grep -Eo '(https?://|www\.)[^ ，。]*' <<<"$license")"
fi

guide="$(unzip -p "$zip" "$release/README-zh.txt" | tr -d '\r')"
[ "$(head -n 1 <<<"$guide" | sed 's/^\xef\xbb\xbf//')" = "Kelvane $version（$target）使用说明" ] ||
    fail "README-zh.txt does not begin with the version and the target: $(head -n 1 <<<"$guide")"
for needed in '数字签名' 'HKEY_CURRENT_USER\SOFTWARE\kelvane' 'reg delete HKCU\SOFTWARE\kelvane' \
              'CHANGELOG-zh.txt'; do
    grep -qF -- "$needed" <<<"$guide" || fail "README-zh.txt of the zip does not mention $needed"
done
for absent in 'uninstall.exe' '/REMOVESERVICES' 'kelvane-setup.log'; do
    if grep -qF -- "$absent" <<<"$guide"; then
        fail "README-zh.txt of the zip speaks of the installed copy: $absent"
    fi
done
uninstalling="$(grep '卸载' <<<"$guide" | grep -v '没有卸载程序')"
[ -z "$uninstalling" ] || fail "README-zh.txt of the zip speaks of an uninstaller: $uninstalling"


# The change logs: the same versions, newest first, this one on top.
english="$(sed -n 's/^## \([0-9][0-9.]*\)$/\1/p' "$source/CHANGELOG.md")"
chinese="$(unzip -p "$zip" "$release/CHANGELOG-zh.txt" | tr -d '\r' | sed -n 's/^版本 \([0-9][0-9.]*\)$/\1/p')"
[ "$(head -n 1 <<<"$english")" = "$version" ] || fail "CHANGELOG.md does not begin with $version"
[ "$english" = "$chinese" ] ||
    fail "the change logs name other versions: CHANGELOG.md $(echo $english), CHANGELOG-zh.txt $(echo $chinese)"
notes="$dist/kelvane-$version-notes.md"
if [ -f "$notes" ]; then
    section="$(awk -v heading="## $version" '$0 == heading { on = 1; next } /^## / { on = 0 } on' \
               "$source/CHANGELOG.md" | sed -e '/./,$!d')"
    [ -n "$section" ] && [[ "$(cat "$notes")" == *"$section"* ]] ||
        fail "$notes does not hold the section of $version of CHANGELOG.md"
    grep -qE 'not signed|carry an Authenticode signature' "$notes" || fail "$notes does not say whether the release is signed"
else
    fail "no $notes"
fi

# Programs without debug sections or symbols.
objdump_tool="$(command -v x86_64-w64-mingw32-objdump || command -v objdump)"
programs="$(mktemp -d)"
trap 'rm -rf "$programs"' EXIT
unzip -q "$zip" "$release/kelvane.exe" "$release/kvctl.exe" "$release/srvany.exe" -d "$programs"
for program in "$programs/$release/kelvane.exe" "$programs/$release/kvctl.exe" "$programs/$release/srvany.exe" \
               "$build/kvsetup.exe" "$build/kvuninstall.exe"; do
    name="$(basename "$program")"
    sections="$(LC_ALL=C "$objdump_tool" -h "$program" 2>&1)" || { fail "$name could not be read: $sections"; continue; }
    debug="$(grep -oE '\.debug[_a-z]*' <<<"$sections" | tr '\n' ' ')"
    [ -z "$debug" ] || fail "$name carries debug sections: $debug"
    LC_ALL=C "$objdump_tool" -t "$program" 2>&1 | grep -q '^no symbols' || fail "$name carries a symbol table"
done

check_sums "$dist" || fail "SHA256SUMS does not match the files of $dist"

scratch="$(mktemp -d)"
trap 'rm -rf "$programs" "$scratch"' EXIT
cp "$dist"/* "$scratch/"
printf 'x' >> "$scratch/$release.zip"
check_sums "$scratch" && fail "a changed zip still matched SHA256SUMS"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "release_files: $release: zip, texts, change log, notes, programs and SHA256SUMS checked"
