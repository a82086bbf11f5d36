#!/bin/sh
# Kindle to EPUB conversion, run by hand (never in CI): a 200-chapter book of
# about 3 MB with an image in every chapter and links between chapters, made
# by pandoc and converted once by Debian's ebook-convert into MOBI6 and AZW3;
# then each file is converted back to EPUB by pellix_convert and by
# ebook-convert in the same run (hyperfine), with the peak resident memory of
# both (/usr/bin/time) set against the book's size.
#
# Usage: kindle_convert_bench.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build folder holding bin/pellix_convert
#   WORK_DIR   where the books go (default: a new folder under /tmp); the
#              Kindle files are reused when already there.
#   RUNS       environment: hyperfine runs per command (default 5)
set -eu
build=${1:?usage: kindle_convert_bench.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/kindle-bench.XXXXXX)}
runs=${RUNS:-5}
convert="$(cd "$build" && pwd)/bin/pellix_convert"
[ -x "$convert" ] || { echo "no pellix_convert in $build/bin" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt install hyperfine)" >&2; exit 1; }
command -v ebook-convert >/dev/null || { echo "ebook-convert is needed (apt install calibre)" >&2; exit 1; }
sh "$(dirname "$0")/kindle_bench_book.sh" "$work"

# Peak resident memory in KiB of one run of a command.
maxrss() {
  /usr/bin/time -f %M -o "$work/time.out" "$@" >/dev/null 2>&1
  cat "$work/time.out"
}

# The process's own floor (code, libraries, locale data): a book of a few KB.
fixtures="$(cd "$(dirname "$0")/../../tests/fixtures/kindle" && pwd)"
floor=$(maxrss "$convert" "$fixtures/book.azw3" "$work/floor.epub")

summary="$work/summary.txt"
echo "pellix_convert maxrss on a 18 KB book: $((floor / 1024)) MiB" >"$summary"
for f in book.mobi book.azw3; do
  size=$(stat -c %s "$work/$f")
  ours=$(maxrss "$convert" "$work/$f" "$work/$f.pellix.epub")
  ref=$(maxrss ebook-convert "$work/$f" "$work/$f.ref.epub")
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$f.json" \
    -n "pellix_convert $f" "$convert $work/$f $work/$f.pellix.epub" \
    -n "ebook-convert $f" "ebook-convert $work/$f $work/$f.ref.epub >/dev/null"
  python3 - "$work/$f.json" "$f" "$size" "$ours" "$ref" "$floor" >>"$summary" <<'PY'
import json, sys
path, name = sys.argv[1], sys.argv[2]
size, ours, ref, floor = (int(a) for a in sys.argv[3:7])
mean = [r["mean"] for r in json.load(open(path))["results"]]
print(f"{name}: {size / 1e6:.2f} MB; pellix_convert {mean[0] * 1e3:.1f} ms, ebook-convert {mean[1] * 1e3:.0f} ms "
      f"({mean[1] / mean[0]:.1f}x faster); maxrss pellix_convert {ours / 1024:.1f} MiB "
      f"({ours * 1024 / size:.1f}x the book; {(ours - floor) * 1024 / size:.1f}x above the floor), "
      f"ebook-convert {ref / 1024:.1f} MiB")
PY
done
cat "$summary"
