#!/usr/bin/env bash
# Installs what the build needs, checks the include directions (scripts/check-includes.sh), builds
# the presets of CMakePresets.json and runs the tests through CTest: the plain build and the
# AddressSanitizer + UBSan build run every test, one per process and each test program also whole
# (shuffled, repeated); the ThreadSanitizer build runs the tests labelled "concurrency"; the fuzz build
# (clang, with the thread-safety analysis and warnings as errors) builds everything but the test
# programs and runs each fuzzer for a bounded time. The plain build is also installed to a scratch prefix, where the sndfile
# plug-in is built out of the tree against the installed SDK and opened by the installed probe.
# Run from anywhere, as root or with sudo available. --plain-only, --sanitize-only (both sanitizer
# builds) and --tsan-only run a part.
# Every stage runs even when an earlier one fails, so a slow or broken stage hides none of the
# others; the failed stages and each stage's time are listed at the end, and any failure makes the
# exit status 1.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-date-time-dev libboost-system-dev libboost-chrono-dev
  libexempi-dev libsqlite3-dev libsndfile1-dev libpng-dev libimage-exiftool-perl libsoxr-dev
  sox python3 strace gstreamer1.0-tools gstreamer1.0-plugins-base time
  ffmpeg libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build <preset> [<target>...]: configures and builds the preset (its folder is build-<preset>,
# build/ for plain), all of it or only the targets named.
build() {
  local preset="$1"; shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  (cd "$ROOT" && cmake --preset "$preset" && cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}")
}

# Where the failed tests' output is gathered, to be printed again at the very end, so that a log
# that keeps only its last lines still shows what failed.
FAILED_TESTS="$(mktemp)"
trap 'rm -f "$FAILED_TESTS"' EXIT

# run_ctest <build folder> <command...>: runs CTest; on failure, appends the end of each failed
# test's output (from CTest's own log) to $FAILED_TESTS.
run_ctest() {
  local dir="$1"; shift
  local status=0
  (cd "$ROOT" && "$@") || status=$?
  [ "$status" -eq 0 ] && return 0
  local tmp="$dir/Testing/Temporary"
  if [ -f "$tmp/LastTestsFailed.log" ]; then
    local name
    while IFS=: read -r _ name; do
      {
        echo "--- $(basename "$dir"): $name"
        awk -v t="$name" '$0 ~ ("Testing: " t "$") {on=1} on {print} on && /end time:/ {exit}' "$tmp/LastTest.log" | tail -40
      } >>"$FAILED_TESTS"
    done < <(head -5 "$tmp/LastTestsFailed.log")
  fi
  return "$status"
}

# build_and_test <preset> [<ctest options...>]
build_and_test() {
  local preset="$1"; shift
  build "$preset" || return
  local dir="$ROOT/build-$preset"
  [ "$preset" = plain ] && dir="$ROOT/build"
  run_ctest "$dir" ctest --preset "$preset" -j "$JOBS" "$@"
}

# The concurrency tests under ThreadSanitizer. It needs a memory layout that the address
# randomisation of some kernels does not leave it; there the tests run with randomisation off.
# Only what those tests run is built: their programs, the plug-ins and the probe.
tsan() {
  build tsan wf_concurrency_tests wf_plugins wrenfold-probe || return
  local prefix=()
  "$ROOT/build-tsan/bin/OspreyTest" --gtest_list_tests >/dev/null 2>&1 || prefix=(setarch "$(uname -m)" -R)
  run_ctest "$ROOT/build-tsan" "${prefix[@]}" ctest --preset tsan -j "$JOBS"
}

# The library, the platform libraries, the plug-ins, the probe and the fuzz targets under clang with
# warnings as errors, so a locking slip the analysis sees fails here (the test programs are built by
# the other stages); then each libFuzzer target runs for a bounded time; a crash fails the run and
# leaves the input in build-fuzz/.
fuzz() {
  local dir="$ROOT/build-fuzz"
  build fuzz wrenfold wf_plugins wrenfold-probe fuzz_all || return
  for f in "$dir"/bin/fuzz_*; do
    [ -x "$f" ] || continue
    echo "Fuzzing $(basename "$f") for ${FUZZ_SECONDS:-20}s"
    local log="$dir/$(basename "$f").log"
    if ! (cd "$dir" && "$f" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 >"$log" 2>&1); then
      tail -40 "$log"
      echo "fuzzer $(basename "$f") failed"
      return 1
    fi
    tail -2 "$log"
  done
}

# An installation as a user gets one: the plain build installed to a scratch prefix; plugins/sndfile
# built out of the tree against the installed SDK (find_package(Wrenfold)), as a third party builds a
# plug-in, and installed into the installation's plug-in folder. Then the installed wrenfold-probe,
# with no plug-in setting, opens a WAV through it and prints the library's version.
installed_sdk() {
  local scratch
  scratch="$(mktemp -d)"
  local prefix="$scratch/prefix"
  cmake --install "$ROOT/build" --prefix "$prefix" || return 1
  cmake -S "$ROOT/plugins/sndfile" -B "$scratch/sndfile" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" || return 1
  cmake --build "$scratch/sndfile" || return 1
  cmake --install "$scratch/sndfile" || return 1
  python3 "$ROOT/scripts/make-sample.py" "$scratch/tone.wav" --rate 44100 --channels 1 || return 1
  local out
  out="$(cd "$scratch" && env -u WRENFOLD_PLUGIN_PATH XDG_CACHE_HOME="$scratch/cache" \
    WRENFOLD_REGISTRY_PATH="$scratch/registry.sqlite3" "$prefix/bin/wrenfold-probe" "$scratch/tone.wav")"
  echo "$out"
  grep -qx 'sample_rate=44100' <<<"$out" && grep -qx 'channels=1' <<<"$out" \
    && grep -q "^importer_path=$prefix/.*/wrenfold/plugins/sndfile.so\$" <<<"$out" \
    || { echo "the installed wrenfold-probe did not open the WAV through the installed plug-in"; return 1; }
  local version
  version="$(sed -n 's/^project(Wrenfold VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
  [ "$("$prefix/bin/wrenfold-probe" --version)" = "wrenfold-probe $version" ] \
    || { echo "wrenfold-probe --version does not print $version"; return 1; }
  rm -rf "$scratch"
}

FAILED=()
TIMES=()
# stage <name> <command...>: runs one stage and records its time and whether it failed. set -e does
# not act inside a command whose status is tested, so each stage's steps return their failures.
stage() {
  local name="$1"; shift
  local start=$SECONDS status=0
  echo "=== $name"
  ( "$@" ) || status=$?
  TIMES+=("$name: $((SECONDS - start)) s$([ "$status" -eq 0 ] || echo " (failed, status $status)")")
  [ "$status" -eq 0 ] || FAILED+=("$name")
}

MODE="${1:-all}"
install_packages
stage includes "$ROOT/scripts/check-includes.sh"
if [ "$MODE" = all ] || [ "$MODE" = --plain-only ]; then
  stage plain build_and_test plain
  stage installed-sdk installed_sdk
  # The scale benchmark beside soxi and gst-inspect-1.0, once on a few files: that it runs, not its figures.
  stage scale-smoke env SMOKE=1 BUILD_DIR="$ROOT/build" "$ROOT/bench/scale/scale.sh"
  stage fuzz fuzz
fi
if [ "$MODE" = all ] || [ "$MODE" = --sanitize-only ]; then
  stage asan build_and_test asan
fi
if [ "$MODE" = all ] || [ "$MODE" = --sanitize-only ] || [ "$MODE" = --tsan-only ]; then
  stage tsan tsan
fi
echo "=== stage times"
printf '  %s\n' "${TIMES[@]}"
if [ -s "$FAILED_TESTS" ]; then
  echo "=== failed tests (at most five per stage, the end of each one's output)"
  cat "$FAILED_TESTS"
fi
if [ ${#FAILED[@]} -ne 0 ]; then
  echo "failed stages: ${FAILED[*]}"
  exit 1
fi
echo "all stages passed"
