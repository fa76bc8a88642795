#!/usr/bin/env bash
# Builds the Debian package from a configured build directory and checks it:
# its contents list holds the program, the manual page, the completion and the
# documents; the binary in it is stripped; lintian finds no error in it.
#   tools/check_package.sh [BUILD_DIR]        default: build
set -euo pipefail
build=${1:-build}
"$(dirname "${BASH_SOURCE[0]}")/apt_install.sh" lintian dpkg-dev file

rm -f "$build"/mthell_*.deb
cmake --build "$build" --target package -j"$(nproc)" >/dev/null
deb=$(ls "$build"/mthell_*.deb)
echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Architecture Section Depends Installed-Size
echo "== contents"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"

status=0
for f in usr/bin/mthell usr/share/man/man1/mthell.1.gz usr/share/bash-completion/completions/mthell \
         usr/share/doc/mthell/README.md usr/share/doc/mthell/mthell.conf.example \
         usr/share/doc/mthell/copyright usr/share/doc/mthell/changelog.gz; do
  grep -q " \./$f\$" <<<"$contents" || { echo "missing from the package: /$f"; status=1; }
done
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
file "$unpacked/usr/bin/mthell" | grep -q ', stripped' || { echo "the packaged binary is not stripped"; status=1; }

echo "== lintian"
lintian --fail-on error --info "$deb" || status=1
[ $status -eq 0 ] && echo "package: contents in place, binary stripped, lintian finds no error"
exit $status
