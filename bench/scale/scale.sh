#!/usr/bin/env bash
# Opening media at scale, beside the tools a user would pick, on the same generated files:
#   - one WAV file, whole process: wrenfold-probe first open (empty media cache) and restored open
#     (its importer state saved by the first), against soxi;
#   - COUNT WAV files (default 10000) in one process, first and restored, against soxi on them all;
#   - `wrenfold-probe --list` over 20 cached plug-ins against gst-inspect-1.0 with a registry of 20
#     plug-ins, and the cost of each further plug-in (the scan of 20 against the scan of 10);
#   - memory: the probe's peak resident size over 1,000 files against over 10,000, which must stay
#     within 2 MB (the script fails otherwise).
# Each figure is the median of RUNS runs (default 5). Needs a plain build (BUILD_DIR, default build/)
# with wrenfold-probe and the sndfile and test importer plug-ins; sox and gstreamer1.0-tools.
# SMOKE=1 runs every measurement once on 50 files: a check that the script works, not a figure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
COUNT="${COUNT:-10000}"
RUNS="${RUNS:-5}"
MEMORY_SMALL=1000
if [ "${SMOKE:-0}" = 1 ]; then COUNT=50 RUNS=1 MEMORY_SMALL=10; fi
PROBE="$BUILD/bin/wrenfold-probe"
SNDFILE_DIR="$(sed -n 's/^WRENFOLD_SNDFILE_PLUGIN_DIR:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
for tool in "$PROBE" soxi gst-inspect-1.0; do
  command -v "$tool" >/dev/null || { echo "scale.sh: $tool is missing" >&2; exit 1; }
done
[ -f "$SNDFILE_DIR/sndfile.so" ] || { echo "scale.sh: no sndfile plug-in in $SNDFILE_DIR" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_CACHE_HOME="$WORK/cache"
export WRENFOLD_REGISTRY_PATH="$WORK/registry.sqlite3"
export WRENFOLD_PLUGIN_PATH="$SNDFILE_DIR"

# Milliseconds of wall time and of processor time (user and system, of the command alone) of a
# command, its output dropped: on a busy machine the processor time is the steadier figure.
ms() {
  python3 -c '
import resource, subprocess, sys, time
cpu = lambda: (lambda u: u.ru_utime + u.ru_stime)(resource.getrusage(resource.RUSAGE_CHILDREN))
before, start = cpu(), time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - start
print("%.2f %.2f" % (wall * 1000, (cpu() - before) * 1000))' "$@"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# median_of <setup> <command...>: the median wall and processor times of RUNS runs, <setup> run
# before each (untimed).
median_of() {
  local setup="$1"; shift
  local runs
  runs=$(for _ in $(seq "$RUNS"); do
    $setup
    ms "$@"
  done)
  echo "$(cut -d' ' -f1 <<<"$runs" | median) $(cut -d' ' -f2 <<<"$runs" | median)"
}

fresh_media_cache() { rm -rf "$WORK/media-cache"; export WRENFOLD_MEDIA_CACHE_DIR="$WORK/media-cache"; }
keep() { :; }

# Files that differ in their samples, so that no two share a state: short mono 44.1 kHz 16-bit
# tones (a header reader reads the same whatever the length), and one 10 s stereo 48 kHz tone.
# They are dated an hour back, as media on a disk is: the library keeps no XMP with the state of a
# file changed in the last two seconds, whose next change might not show in its time.
python3 - "$WORK/files" "$COUNT" <<'EOF'
import os, struct, sys, wave
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    with wave.open(os.path.join(folder, "tone%05d.wav" % i), "wb") as out:
        out.setnchannels(1); out.setsampwidth(2); out.setframerate(44100)
        out.writeframes(struct.pack("<h", i % 30000) * 4410)
EOF
python3 "$ROOT/scripts/make-sample.py" "$WORK/one.wav" --seconds 10
find "$WORK/files" "$WORK/one.wav" -name '*.wav' -exec touch -d '1 hour ago' {} +
mapfile -t FILES < <(find "$WORK/files" -name '*.wav' | sort)

# Warm the capability cache, so that no figure of the open includes the first plug-in scan.
"$PROBE" --list >/dev/null

echo "| work | Wrenfold, wall (processor) | peer, wall (processor) | ratio, wall (processor) |"
echo "|---|---|---|---|"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }'; }
# row <work> <first "wall cpu"> <restored "wall cpu"> <soxi "wall cpu">
row() {
  local fw fc rw rc sw sc
  read -r fw fc <<<"$2"
  read -r rw rc <<<"$3"
  read -r sw sc <<<"$4"
  echo "| $1 | $fw / $rw ms ($fc / $rc) | $sw ms ($sc) | $(ratio "$fw" "$sw") / $(ratio "$rw" "$sw") ($(ratio "$fc" "$sc") / $(ratio "$rc" "$sc")) |"
}

one_first=$(median_of fresh_media_cache "$PROBE" "$WORK/one.wav")
"$PROBE" "$WORK/one.wav" >/dev/null
one_restored=$(median_of keep "$PROBE" "$WORK/one.wav")
one_soxi=$(median_of keep soxi "$WORK/one.wav")
row "one 10 s WAV, whole process, first / restored" "$one_first" "$one_restored" "$one_soxi"

batch_first=$(median_of fresh_media_cache "$PROBE" "${FILES[@]}")
"$PROBE" "${FILES[@]}" >/dev/null
batch_restored=$(median_of keep "$PROBE" "${FILES[@]}")
batch_soxi=$(median_of keep soxi "${FILES[@]}")
row "$COUNT WAV in one process, first / restored" "$batch_first" "$batch_restored" "$batch_soxi"

# 10 and 20 plug-ins: copies of the sample test importer (which the cache keeps) under their own
# names for Wrenfold, the first
# plug-ins of the system's GStreamer folder for gst-inspect-1.0, each with its registry warmed.
GST_SYSTEM="$(pkg-config --variable=pluginsdir gstreamer-1.0 2>/dev/null || true)"
[ -d "$GST_SYSTEM" ] || GST_SYSTEM=/usr/lib/$(uname -m)-linux-gnu/gstreamer-1.0
mapfile -t GST_PLUGINS < <(find "$GST_SYSTEM" -maxdepth 1 -name 'libgst*.so' | sort)
list_row() {
  local n="$1"
  mkdir -p "$WORK/plugins$n" "$WORK/gst$n"
  for i in $(seq -w 1 "$n"); do cp "$BUILD/plugins/samples/testimporter_sample.so" "$WORK/plugins$n/sample$i.so"; done
  for p in "${GST_PLUGINS[@]:0:$n}"; do cp "$p" "$WORK/gst$n/"; done
  [ "$(find "$WORK/gst$n" -name '*.so' | wc -l)" -eq "$n" ] || { echo "scale.sh: fewer than $n GStreamer plug-ins" >&2; exit 1; }
  export WRENFOLD_REGISTRY_PATH="$WORK/registry$n.sqlite3"
  "$PROBE" --list --plugin-path "$WORK/plugins$n" >/dev/null
  local ours gst
  ours=$(median_of keep "$PROBE" --list --plugin-path "$WORK/plugins$n")
  # This runs in a subshell of its caller: the settings stay here.
  export GST_REGISTRY="$WORK/gst$n.bin" GST_PLUGIN_SYSTEM_PATH="$WORK/gst$n" GST_PLUGIN_PATH=
  gst-inspect-1.0 >/dev/null 2>&1
  gst=$(median_of keep gst-inspect-1.0)
  echo "$ours $gst"
}
read -r list10 list10c gst10 gst10c < <(list_row 10)
read -r list20 list20c gst20 gst20c < <(list_row 20)
per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (a - b) / 10 }'; }
echo "| --list, 20 cached plug-ins / gst-inspect-1.0 with 20 | $list20 ms ($list20c) | $gst20 ms ($gst20c) (gst-inspect-1.0) | $(ratio "$list20" "$gst20") ($(ratio "$list20c" "$gst20c")) |"
echo "| each further plug-in (20 against 10) | $(per "$list20" "$list10") ms ($(per "$list20c" "$list10c")) | $(per "$gst20" "$gst10") ms ($(per "$gst20c" "$gst10c")) (gst-inspect-1.0) | |"
export WRENFOLD_REGISTRY_PATH="$WORK/registry.sqlite3"

# Peak resident size of one process over MEMORY_SMALL files and over all COUNT, restored opens.
peak_kb() { /usr/bin/env time -f %M "$PROBE" "$@" 2>&1 >/dev/null | tail -1; }
if [ -x /usr/bin/time ]; then
  small=$(peak_kb "${FILES[@]:0:$MEMORY_SMALL}")
  large=$(peak_kb "${FILES[@]}")
  echo
  echo "peak resident size: $MEMORY_SMALL files $small KB, $COUNT files $large KB, growth $((large - small)) KB"
  [ $((large - small)) -le 2048 ] || { echo "scale.sh: memory grows with the number of files" >&2; exit 1; }
fi
