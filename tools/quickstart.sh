#!/usr/bin/env bash
# Sets up a Debian 12 machine for the transmitter, builds it, then either
# starts it (run) or runs the whole test suite (test).
#   tools/quickstart.sh run [mthell options...]
#   tools/quickstart.sh test
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-run}
shift || true

# The program, rigctld for the Hamlib route of the README's examples, and
# scdoc for the manual page.
packages=(
  build-essential cmake pkg-config git
  libncurses-dev libsndfile1-dev libsoxr-dev libsdl2-dev libpulse-dev libfftw3-dev libpng-dev libhamlib-dev
  libudev-dev libgpiod-dev libtomlplusplus-dev libhamlib-utils scdoc
)
if [ "$mode" = test ]; then
  # Test-only: the test and benchmark libraries, the chip oracle, a terminal to
  # drive the console in, a sound server.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libadplug-dev tmux pulseaudio pulseaudio-utils)
  # The install tests render the manual page as man does.
  packages+=(man-db)
fi

"$here/tools/apt_install.sh" "${packages[@]}"

build="$here/build"
if [ "$mode" = test ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMTHELL_TESTS=ON -DMTHELL_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)"
else
  # The program alone: the tests and benchmarks are many times its size and
  # build time, which matters on a small machine.
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMTHELL_TESTS=OFF -DMTHELL_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target mthell
fi

case "$mode" in
  run)
    exec "$build/mthell" "$@"
    ;;
  test)
    cd "$build"
    # Most tests wait on a program they run or on a sound server, not on the
    # processor: more of them at once than there are cores.
    ctest --output-on-failure -j"$(($(nproc) + 4))" --repeat until-pass:2
    ;;
  *)
    echo "usage: tools/quickstart.sh run|test" >&2
    exit 2
    ;;
esac
