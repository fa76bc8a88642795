#!/usr/bin/env bash
# Builds the program and its tests for a Raspberry Pi class machine with
# Debian's cross toolchain and the multiarch -dev packages of that
# architecture, then runs the tests under qemu-user: every test program but
# those that need a sound server (live_audio_tests) or a real terminal (the
# tmux tests), and the long run. The test programs and the program they start
# run through qemu-ARCH-static directly; the copies the program starts of
# itself need qemu's binfmt_misc handler, which is registered when missing.
#   tools/cross_test.sh arm64|armhf        build in build-cross-ARCH
# Prints the time the packages, the build and the tests took.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch=${1:-}
case "$arch" in
  arm64) triplet=aarch64-linux-gnu processor=aarch64 qemu=qemu-aarch64-static binfmt=qemu-aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf processor=arm qemu=qemu-arm-static binfmt=qemu-arm ;;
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
# A -dev package that cannot live beside the build machine's own would
# replace it: refuse rather than take the native build's libraries away.
"$here/tools/apt_install.sh" --arch "$arch" --no-removals "${packages[@]}" >/dev/null
packages_s=$(seconds_since "$start")

# The program starts a copy of itself (the PTT guard), which the kernel runs
# only when it hands the target's binaries to qemu (binfmt_misc): register
# qemu-user-static's handler when it is not there yet. Where that cannot be
# done (no binfmt_misc in a container), the runs that start the guard are left
# out and said so.
handlers=/proc/sys/fs/binfmt_misc
if [ ! -e "$handlers/$binfmt" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  [ -e "$handlers/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$handlers" 2>/dev/null || true
  [ -e "$handlers/register" ] && $sudo sh -c "cat /usr/lib/binfmt.d/$binfmt.conf > $handlers/register" 2>/dev/null || true
fi
skip='^Tmux\.'
if [ ! -e "$handlers/$binfmt" ]; then
  echo "no binfmt_misc handler for $arch: the runs that start the PTT guard are left out"
  skip+='|^(Guard|KeyedRun|HamlibRun|SignalledRun|KilledWhileKeyed|LiveRun|EndingSignal|StopSignal|GuardEnding|PttTimeline|AbortKey)\.'
  skip+='|/(Guard|KeyedRun|HamlibRun|SignalledRun|KilledWhileKeyed|LiveRun|EndingSignal|StopSignal|GuardEnding|PttTimeline|AbortKey)\.'
  skip+='|^OutputFaultsElsewhere\.PttLog'
fi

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
ctest -j"$jobs" --output-on-failure -LE 'long|live_audio_tests' -E "$skip" || status=$?
test_s=$(seconds_since "$t")
echo "cross_test $arch: packages ${packages_s} s, build ${build_s} s, tests under qemu ${test_s} s," \
     "$(seconds_since "$start") s in all"
exit $status
