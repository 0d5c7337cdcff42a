#!/usr/bin/env bash
# Builds both targets in release mode, each in a tree of its own
# (build/release-i686, build/release-x86_64, without the tests), and writes
# the release to dist/: for each target a zip and an installer
# (kelvane-<version>-<target>.zip, kelvane-<version>-<target>-setup.exe),
# the release notes (kelvane-<version>-notes.md, from CHANGELOG.md) and
# SHA256SUMS for every file. Installs what it needs first (setup.sh).
# Signing: see scripts/make-release.sh (KELVANE_SIGN_PKCS12,
# KELVANE_SIGN_PASSWORD); without a certificate the release is unsigned.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
dist="$here/dist"
rm -rf "$dist"
mkdir -p "$dist"
for arch in i686 x86_64; do
    build="$here/build/release-$arch"
    echo "package: building the $arch release in $build"
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_ARCH="$arch" \
          -DKELVANE_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target kelvane kvctl srvany kvsetup kvuninstall >/dev/null
    bash "$here/scripts/make-release.sh" "$build" "$arch" "$dist"
done
echo "package: the release in $dist:"
(cd "$dist" && ls -l --time-style=+ | tail -n +2 && cat SHA256SUMS)
