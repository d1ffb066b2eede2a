#!/usr/bin/env bash
# The main job end to end: build the library, durvex-sim and the halvik
# command line, start durvex-sim on a free loopback port, run a short
# session against it, and leave a CSV, two plots, an HDF5 file and a snapshot in out/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Where the build and the files go; the tests put them elsewhere.
BUILD="${HALVIK_DEMO_BUILD:-$ROOT/build/demo}"
OUT="${HALVIK_DEMO_OUT:-$ROOT/out}"
PACKAGES=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libedit-dev libcairo2-dev libhdf5-dev)

step() { printf '\n==> %s\n' "$*"; }

install_missing_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  step "Installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  step "Building the library, durvex-sim and halvik (release, $BUILD)"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHALVIK_BUILD_TESTS=OFF -DHALVIK_BUILD_TOOLS=ON >/dev/null
  # Everything the build defines (no tests here), so that `cmake --install
  # "$BUILD"` finds all it installs, the static library included.
  cmake --build "$BUILD"
}

SIM_PID=""
stop_server() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}

start_server() {
  step "Starting durvex-sim on a free loopback port"
  mkdir -p "$OUT"
  local banner="$OUT/durvex-sim.banner"
  : >"$banner"
  "$BUILD/tools/durvex-sim/durvex-sim" --host 127.0.0.1 --port 0 >"$banner" 2>"$OUT/durvex-sim.log" &
  SIM_PID=$!
  trap stop_server EXIT
  for _ in $(seq 100); do
    read -r word _ PORT <"$banner" 2>/dev/null || true
    [ "${word:-}" = listening ] && break
    kill -0 "$SIM_PID" 2>/dev/null || { cat "$OUT/durvex-sim.log" >&2; exit 1; }
    sleep 0.1
  done
  [ "${word:-}" = listening ] || { echo "durvex-sim did not report its port" >&2; exit 1; }
  rm -f "$banner"
  echo "durvex-sim is listening on 127.0.0.1:$PORT (log: out/durvex-sim.log)"
}

halvik() {
  printf '\n$ halvik %s\n' "$*"
  "$BUILD/tools/halvik-cli/halvik" --host "127.0.0.1:$PORT" "$@"
}

session() {
  step "Session"
  halvik status
  halvik devices
  halvik events A --count 2
  # out/ is the demo's own: each run replaces what the last one left.
  halvik waveform A 1 --csv "$OUT/waveform-A1.csv" --plot "$OUT/waveform-A1.svg" --hdf5 "$OUT/waveforms.h5" --overwrite
  halvik waveform T 1 --plot "$OUT/waveform-T1.png" --hdf5 "$OUT/waveforms.h5" --overwrite
  halvik snapshot "$OUT/snapshot.json" --overwrite
}

install_missing_packages
build
start_server
session
stop_server
trap - EXIT

step "Done"
echo "Server stopped. Files:"
echo "  $OUT/waveform-A1.svg  plot of device A, waveform 1 (open it in a browser)"
echo "  $OUT/waveform-A1.csv  its samples: index, time in seconds, value"
echo "  $OUT/waveform-T1.png  plot of device T's 24-bit temperature trace"
echo "  $OUT/waveforms.h5     both waveforms as HDF5 (groups /A/1 and /T/1): open it with h5py, or h5dump -H"
echo "  $OUT/snapshot.json    everything the server held: durvex-sim --data out/snapshot.json serves it"
echo "  $OUT/durvex-sim.log   every command the server received"
