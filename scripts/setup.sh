#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config g++-multilib qemu-user g++-mingw-w64-x86-64 g++-mingw-w64-i686
  qemu-system-x86 ovmf mtools python3 chromium
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  pciutils pci.ids dmidecode acpica-tools openipmi libopenipmi-dev ipmitool
  time zip unzip slurm-wlm munge
  linux-image-amd64 busybox-static
  clang libclang-rt-14-dev gcovr valgrind
  libmimalloc-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
