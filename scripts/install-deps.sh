#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing. Needs root (or sudo) on a fresh machine.
set -euo pipefail

packages=(
  cmake ninja-build make g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libedit-dev libcairo2-dev libasio-dev
  libhdf5-dev hdf5-tools
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386
  xvfb
  python3
  python3-numpy python3-h5py python3-pandas python3-xarray
  mypy
  python3-prometheus-client prometheus
  gcovr
  help2man
  tshark
  mono-devel libnunit-cil-dev nunit-console
  fp-compiler fp-units-fcl fp-utils fpc-source
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -q
# tshark's package asks whether users other than root may capture packets:
# answer no ahead, so that the install never stops at the question (the
# dissector tests capture as root, or record through a relay of their own).
if [[ " ${missing[*]} " == *" tshark "* ]]; then
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo_cmd[@]}" debconf-set-selections
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
