#!/usr/bin/env bash
# Checks a release directory from outside Wine:
#   check_release.sh <dist dir> <release name, e.g. kelvane-1.0.0-i686>
# The zip holds exactly the release folder with kelvane.exe, srvany.exe, the
# guide and the license; the guide and the license are Windows text (UTF-8
# with a byte-order mark, CR LF); SHA256SUMS lists every file of the
# directory and every hash matches. A copy with one changed byte must fail
# the same check, so that the check is known to see a change.
set -uo pipefail
dist="$1"
release="$2"
failures=0
fail() { echo "release_files: $*"; failures=$((failures + 1)); }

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
expected="$(printf '%s\n' "$release/" "$release/LICENSE.txt" "$release/README-zh.txt" \
            "$release/kelvane.exe" "$release/srvany.exe" | LC_ALL=C sort)"
entries="$(unzip -Z1 "$zip" | LC_ALL=C sort)"
[ "$entries" = "$expected" ] || fail "the zip holds:"$'\n'"$entries"$'\n'"expected:"$'\n'"$expected"

for text in README-zh.txt LICENSE.txt; do
    head="$(unzip -p "$zip" "$release/$text" | head -c 3 | od -An -tx1 | tr -d ' ')"
    [ "$head" = efbbbf ] || fail "$text does not start with a UTF-8 byte-order mark ($head)"
    lines="$(unzip -p "$zip" "$release/$text" | wc -l)"
    crlf="$(unzip -p "$zip" "$release/$text" | grep -c $'\r$')"
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done

check_sums "$dist" || fail "SHA256SUMS does not match the files of $dist"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp "$dist"/* "$scratch/"
printf 'x' >> "$scratch/$release.zip"
check_sums "$scratch" && fail "a changed zip still matched SHA256SUMS"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "release_files: $release: zip and SHA256SUMS checked"
