#!/usr/bin/env bash
# Builds the program and its tests for a Raspberry Pi class machine with
# Debian's cross toolchain and the multiarch -dev packages of that
# architecture, then runs the tests under qemu-user: every test program but
# those that need a sound server (live_audio_tests) or a real terminal (the
# tmux tests), and the long run. The test programs and the program they start
# run through qemu-ARCH-static directly, so no binfmt handler is needed.
#   tools/cross_test.sh arm64|armhf        build in build-cross-ARCH
# Prints the time the packages, the build and the tests took.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch=${1:-}
case "$arch" in
  arm64) triplet=aarch64-linux-gnu processor=aarch64 qemu=qemu-aarch64-static ;;
  armhf) triplet=arm-linux-gnueabihf processor=arm qemu=qemu-arm-static ;;
  *)
    echo "usage: tools/cross_test.sh arm64|armhf" >&2
    exit 2
    ;;
esac
jobs=$(nproc)
((jobs > 6)) && jobs=6
start=$SECONDS
seconds_since() { echo $((SECONDS - $1)); }

# The -dev packages of tools/quickstart.sh, for the target architecture, read
# from it so that a library added there is added here. Not the benchmarks'
# (not built here), nor the chip oracle's libadplug-dev: it cannot be
# installed beside the build machine's own, so the oracle comparisons stay
# with the native build.
packages=(crossbuild-essential-"$arch" qemu-user-static pkg-config cmake)
for p in $(grep -o 'lib[a-z0-9.+-]*-dev' "$here/tools/quickstart.sh" | sort -u); do
  case $p in libbenchmark-dev | libadplug-dev) continue ;; esac
  packages+=("$p:$arch")
done
# The tests' helpers that run on the build machine itself.
packages+=(libhamlib-utils man-db scdoc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  $sudo apt-get update -qq
  # A -dev package that cannot live beside the build machine's own would
  # replace it: refuse rather than take the native build's libraries away.
  removed=$(apt-get install -s --no-install-recommends "${missing[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p')
  if [ -n "$removed" ]; then
    echo "installing ${missing[*]} would remove: $removed" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
packages_s=$(seconds_since "$start")

build="$here/build-cross-$arch"
t=$SECONDS
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" \
  -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++" \
  -DPKG_CONFIG_EXECUTABLE="/usr/bin/$triplet-pkg-config" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v "$qemu")" \
  -DMTHELL_TESTS=ON -DMTHELL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
build_s=$(seconds_since "$t")
file "$build/mthell" | sed "s|$build/||"

t=$SECONDS
cd "$build"
status=0
ctest -j"$jobs" --output-on-failure -LE 'long|live_audio_tests' -E '^Tmux\.' || status=$?
test_s=$(seconds_since "$t")
echo "cross_test $arch: packages ${packages_s} s, build ${build_s} s, tests under qemu ${test_s} s," \
     "$(seconds_since "$start") s in all"
exit $status
