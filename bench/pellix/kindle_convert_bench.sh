#!/bin/sh
# Kindle to EPUB conversion, by hand: a 200-chapter book of about 3 MB made
# by pandoc and Debian's ebook-convert (MOBI6 and AZW3), then converted back
# to EPUB by pellix_convert and by ebook-convert, timed with hyperfine, with
# the peak resident memory of pellix_convert.
#
# Usage: kindle_convert_bench.sh BUILD_DIR [WORK_DIR]
set -eu
build=${1:?usage: kindle_convert_bench.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
convert="$build/bin/pellix_convert"
mkdir -p "$work"

python3 - "$work/book.md" <<'PY'
import random, sys
random.seed(7)
words = ("harbour lamp keeper ledger tide storm wick oil north east rock gull night morning bell "
         "rope anchor signal window stair salt fog lantern boat shore wave cliff chart").split()
with open(sys.argv[1], "w") as f:
    f.write("---\ntitle: Two Hundred Nights\nauthor: Bench Writer\nlang: en\n---\n\n")
    for c in range(1, 201):
        f.write(f"# Night {c}\n\n")
        for p in range(18):
            s = " ".join(random.choice(words) for _ in range(130))
            f.write(s.capitalize() + ". ")
            if p == 3 and c > 1:
                f.write(f"See [night {c - 1}](#night-{c - 1}). ")
            f.write("\n\n")
PY
pandoc "$work/book.md" -o "$work/book.epub"
[ -f "$work/book.mobi" ] || ebook-convert "$work/book.epub" "$work/book.mobi" --mobi-file-type old >/dev/null
[ -f "$work/book.azw3" ] || ebook-convert "$work/book.epub" "$work/book.azw3" >/dev/null
ls -l "$work/book.mobi" "$work/book.azw3"

for f in book.mobi book.azw3; do
  /usr/bin/time -f "$f pellix_convert maxrss %M KiB, %e s" "$convert" "$work/$f" "$work/$f.pellix.epub"
  hyperfine --warmup 1 --runs 5 \
    -n "pellix_convert $f" "$convert $work/$f $work/$f.pellix.epub" \
    -n "ebook-convert $f" "ebook-convert $work/$f $work/$f.ref.epub"
done
