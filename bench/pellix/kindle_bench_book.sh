#!/bin/sh
# The 200-chapter book of the Kindle benchmarks: about 3 MB of prose with an
# image in every chapter and links between chapters, written by pandoc as
# book.epub and converted once by Debian's ebook-convert into MOBI6
# (book.mobi) and AZW3 (book.azw3). Files already in WORK_DIR are kept.
#
# Usage: kindle_bench_book.sh WORK_DIR
set -eu
work=${1:?usage: kindle_bench_book.sh WORK_DIR}
mkdir -p "$work/src"

python3 - "$work/src" <<'PY'
import random, struct, sys, zlib
random.seed(7)
out = sys.argv[1]

def png(w, h, pixel):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))

words = ("harbour lamp keeper ledger tide storm wick oil north east rock gull night morning bell "
         "rope anchor signal window stair salt fog lantern boat shore wave cliff chart").split()
with open(f"{out}/book.md", "w") as f:
    f.write("---\ntitle: Two Hundred Nights\nauthor: Bench Writer\nlang: en\n---\n\n")
    for c in range(1, 201):
        # A gradient with a little noise, different in every chapter, so the
        # converter keeps each image as an image record of a few KB.
        r, g, b = random.randrange(256), random.randrange(256), random.randrange(256)
        noise = random.Random(c)
        with open(f"{out}/night-{c:03}.png", "wb") as img:
            img.write(png(64, 48, lambda x, y: ((r + x + noise.randrange(24)) % 256,
                                                (g + y * 2 + noise.randrange(24)) % 256,
                                                (b + x + y) % 256)))
        f.write(f"# Night {c} {{#night-{c}}}\n\n")
        for p in range(20):
            s = " ".join(random.choice(words) for _ in range(130))
            f.write(s.capitalize() + ". ")
            if p == 3 and c > 1:
                f.write(f"See [night {c - 1}](#night-{c - 1}). ")
            f.write("\n\n")
            if p == 8:
                f.write(f"![Night {c}](night-{c:03}.png)\n\n")
PY

[ -f "$work/book.epub" ] || ( cd "$work/src" && pandoc book.md -o "$work/book.epub" --toc --epub-chapter-level=1 )
[ -f "$work/book.mobi" ] || ebook-convert "$work/book.epub" "$work/book.mobi" --mobi-file-type old >/dev/null
[ -f "$work/book.azw3" ] || ebook-convert "$work/book.epub" "$work/book.azw3" >/dev/null
