#!/usr/bin/env bash
# Sets up a Debian 12 machine for the transmitter, builds it, then either
# starts it (run) or runs the whole test suite (test).
#   tools/quickstart.sh run [mthell options...]
#   tools/quickstart.sh test
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-run}
shift || true

packages=(
  build-essential cmake pkg-config git
  libncurses-dev libsndfile1-dev libsoxr-dev libsdl2-dev libfftw3-dev libpng-dev libhamlib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [ "$mode" = test ]; then
  # Test-only: the chip oracle, a terminal to drive the console in, a sound server.
  packages+=(libadplug-dev tmux pulseaudio pulseaudio-utils libhamlib-utils)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

case "$mode" in
  run)
    exec "$build/mthell" "$@"
    ;;
  test)
    cd "$build"
    ctest --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: tools/quickstart.sh run|test" >&2
    exit 2
    ;;
esac
