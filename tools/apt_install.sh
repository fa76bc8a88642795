#!/usr/bin/env bash
# Installs the Debian packages given that are not installed yet (through sudo
# when not root), and says which; nothing when all are there.
#   tools/apt_install.sh [--arch ARCH] [--no-removals] PKG...
#   --arch ARCH     ARCH's packages (PKG:ARCH) may be among them: the
#                   architecture is added to dpkg's first
#   --no-removals   refuse (exit 1) an install that would remove a package,
#                   such as a -dev package of another architecture that
#                   cannot live beside this machine's own
set -euo pipefail
arch=""
no_removals=false
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --no-removals) no_removals=true; shift ;;
    *) break ;;
  esac
done
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ -n "$arch" ]; then
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
fi
$sudo apt-get update -qq
if $no_removals; then
  removed=$(apt-get install -s --no-install-recommends "${missing[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p')
  if [ -n "$removed" ]; then
    echo "installing ${missing[*]} would remove: $removed" >&2
    exit 1
  fi
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
