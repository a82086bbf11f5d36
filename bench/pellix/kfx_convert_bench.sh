#!/bin/sh
# KFX to EPUB conversion, run by hand (never in CI): a 200-chapter book built
# by the test builder and the same content built as AZW3, each converted by
# pellix_convert (best of RUNS wall times, and the peak resident memory from
# /usr/bin/time); then the Ion decoding reference, ion-js reading the stream
# that pellix_kfx_bench's BM_IonParse reads.
#
# Usage: kfx_convert_bench.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build folder holding bin/pellix_convert and bin/pellix_kfx_bench
#   RUNS       environment: runs per book (default 5)
set -eu
build=${1:?usage: kfx_convert_bench.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/kfx-bench.XXXXXX)}
runs=${RUNS:-5}
bin="$(cd "$build" && pwd)/bin"
here="$(cd "$(dirname "$0")" && pwd)"
"$bin/pellix_kfx_bench" --write-fixtures "$work"
for book in book200.kfx book200.azw3; do
  best=""
  peak=0
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$bin/pellix_convert" "$work/$book" "$work/$book.epub"
    read -r secs kb < "$work/time.txt"
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc)" = 1 ]; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
    i=$((i + 1))
  done
  echo "$book: $(stat -c %s "$work/$book") bytes, best ${best}s, peak ${peak} KB"
done
node "$here/kfx_ion_bench.mjs" "$work"
