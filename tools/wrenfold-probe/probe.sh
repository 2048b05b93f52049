#!/usr/bin/env bash
# Lists the sample importer plug-ins with wrenfold-probe: installs the Debian packages the build needs
# when they are missing (as root or with sudo), builds the probe and the plug-ins when needed (in
# BUILD_DIR, default build/), then runs `wrenfold-probe --list` over them. Further arguments go to the
# probe (--json, --verbose). Run from anywhere.
# With --sample first it builds the probe and the sndfile importer instead, writes a one-second tone
# (BUILD_DIR/samples/tone.wav, scripts/make-sample.py) and opens it with `wrenfold-probe FILE`.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"

# One package list for the whole project: the one the test script installs.
eval "$(sed -n '/^PACKAGES=(/,/^)/p' "$ROOT/scripts/test.sh")"
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
if [ "${1:-}" = --sample ]; then
  shift
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target wrenfold-probe sndfile >&2
  plugins="$(sed -n 's/^WRENFOLD_SNDFILE_PLUGIN_DIR:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
  mkdir -p "$BUILD/samples"
  python3 "$ROOT/scripts/make-sample.py" "$BUILD/samples/tone.wav"
  exec "$BUILD/bin/wrenfold-probe" "$BUILD/samples/tone.wav" --plugin-path "$plugins" "$@"
fi
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target wrenfold-probe testimporter_sample testimporter2 >&2

exec "$BUILD/bin/wrenfold-probe" --list --plugin-path "$BUILD/plugins/samples" "$@"
