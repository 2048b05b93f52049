#!/usr/bin/env bash
# The waveform of an hour of audio as a user asks for it, beside the library's peak file of the same
# kind of audio, in one run:
#   - `wrenfold-probe FILE --waveform OUT.png` on 60 minutes of stereo 48 kHz 16-bit noise (written
#     with sox), whole process, with an empty media cache and plug-in registry;
#   - bench_peaks' LibraryPeakFile (the peak file of 600 s of the same audio through an imported
#     source over the sndfile importer), scaled to 60 minutes.
# Prints both in seconds and their ratio; the aim is a ratio of at most 1.5. Needs a plain build
# (BUILD_DIR, default build/) with wrenfold-probe, bench_peaks and the sndfile plug-in, and sox.
# Needs about 0.7 GB in TMPDIR for the hour of audio.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
PROBE="$BUILD/bin/wrenfold-probe"
PEAKS="$BUILD/bin/bench_peaks"
SNDFILE_DIR="$(sed -n 's/^WRENFOLD_SNDFILE_PLUGIN_DIR:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
for tool in "$PROBE" "$PEAKS" sox; do
  command -v "$tool" >/dev/null || { echo "waveform-hour.sh: $tool is missing" >&2; exit 1; }
done
[ -f "$SNDFILE_DIR/sndfile.so" ] || { echo "waveform-hour.sh: no sndfile plug-in in $SNDFILE_DIR" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

sox -n -r 48000 -c 2 -b 16 "$WORK/hour.wav" synth 3600 whitenoise vol 0.5

# Wall seconds of the waveform, the probe's own exit status kept.
start=$(date +%s.%N)
WRENFOLD_MEDIA_CACHE_DIR="$WORK/cache" WRENFOLD_REGISTRY_PATH="$WORK/registry.sqlite3" \
  "$PROBE" "$WORK/hour.wav" --waveform "$WORK/hour.png" --width 1024 --height 256 --plugin-path "$SNDFILE_DIR"
end=$(date +%s.%N)
[ -s "$WORK/hour.png" ] || { echo "waveform-hour.sh: the probe wrote no picture" >&2; exit 1; }

# The peak file's real time per iteration, in milliseconds: CSV name,iterations,real_time,cpu_time,unit,...
peak_ms=$("$PEAKS" --benchmark_filter='^LibraryPeakFile$' --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /LibraryPeakFile/ { print $3 }')
[ -n "$peak_ms" ] || { echo "waveform-hour.sh: bench_peaks gave no figure" >&2; exit 1; }

awk -v start="$start" -v end="$end" -v peak="$peak_ms" 'BEGIN {
  waveform = end - start
  scaled = peak / 1000 * 6
  printf "waveform of 60 min (wrenfold-probe --waveform): %.2f s\n", waveform
  printf "peak file of 600 s (bench_peaks LibraryPeakFile): %.2f s, scaled to 60 min: %.2f s\n", peak / 1000, scaled
  printf "ratio: %.2f (aim: at most 1.5)\n", waveform / scaled
}'
