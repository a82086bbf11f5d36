#!/bin/sh
# Hostile EPUBs through pellix_convert, run by hand (never in CI): the time
# and peak resident memory (/usr/bin/time) of converting
#   repeat-4000.epub / repeat-10000.epub  a 1.7 KB book whose spine lists one
#                                         chapter 4,000 (10,000) times
#   bomb.epub                             a 1 MB archive whose chapter inflates
#                                         to 1 GiB of zeros (refused)
#   sibling.epub                          a package in OEBPS/ reaching its
#                                         chapters, stylesheet and cover
#                                         through "../" (both paths, epubcheck)
#
# Usage: hostile_convert_bench.sh BUILD_DIR [WORK_DIR]
set -eu
build=${1:?usage: hostile_convert_bench.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/hostile-bench.XXXXXX)}
convert="$(cd "$build" && pwd)/bin/pellix_convert"
[ -x "$convert" ] || { echo "no pellix_convert in $build/bin" >&2; exit 1; }
mkdir -p "$work"

python3 - "$work" <<'PY'
import sys, zipfile, zlib
out = sys.argv[1]
CONTAINER = ('<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
             '<rootfiles><rootfile full-path="{}" media-type="application/oebps-package+xml"/></rootfiles></container>')

def opf(items, spine, version="3.0"):
    return (f'<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="{version}" '
            'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            '<dc:identifier id="uid">urn:uuid:0b0f2f4e-6a55-4e61-8d0e-4d7c2b7d9f10</dc:identifier>'
            '<dc:title>Hostile</dc:title><dc:language>en</dc:language>'
            '<meta name="cover" content="cover"/></metadata>'
            f'<manifest>{items}</manifest><spine toc="ncx">{spine}</spine></package>')

def chapter(title, body, css=None):
    link = f'<link rel="stylesheet" type="text/css" href="{css}"/>' if css else ""
    return ('<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">'
            f'<head><title>{title}</title>{link}</head><body>{body}</body></html>')

NCX = ('<?xml version="1.0" encoding="UTF-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">'
       '<head/><docTitle><text>Hostile</text></docTitle><navMap><navPoint id="n1" playOrder="1"><navLabel>'
       '<text>One</text></navLabel><content src="{}"/></navPoint></navMap></ncx>')

def epub(path, package, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", CONTAINER.format(package))
        for name, data in files.items():
            z.writestr(name, data)

for n in (4000, 10000):
    items = ('<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
             '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
    epub(f"{out}/repeat-{n}.epub", "OEBPS/content.opf", {
        "OEBPS/content.opf": opf(items, '<itemref idref="c"/>' * n),
        "OEBPS/toc.ncx": NCX.format("c.xhtml"),
        "OEBPS/c.xhtml": chapter("One", "<p>The same page, again and again.</p>"),
    })

# One chapter that inflates to 1 GiB, deflated in one pass without holding it.
items = ('<item id="c" href="bomb.xhtml" media-type="application/xhtml+xml"/>'
         '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
with zipfile.ZipFile(f"{out}/bomb.epub", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
    z.writestr("META-INF/container.xml", CONTAINER.format("OEBPS/content.opf"))
    z.writestr("OEBPS/content.opf", opf(items, '<itemref idref="c"/>'))
    z.writestr("OEBPS/toc.ncx", NCX.format("bomb.xhtml"))
    info = zipfile.ZipInfo("OEBPS/bomb.xhtml")
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=True) as f:
        zeros = b"\0" * (1 << 20)
        for _ in range(1024):
            f.write(zeros)

png = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108020000009077"
                    "53de0000000c49444154789c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082")
items = "".join([
    '<item id="t" href="../text/titlepage.xhtml" media-type="application/xhtml+xml"/>',
    '<item id="p1" href="./../text/part0001.xhtml" media-type="application/xhtml+xml"/>',
    '<item id="css" href="../styles/stylesheet.css" media-type="text/css"/>',
    '<item id="cover" href="../images/cover.png" media-type="image/png"/>',
    '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>'])
epub(f"{out}/sibling.epub", "OEBPS/content.opf", {
    "OEBPS/content.opf": opf(items, '<itemref idref="t"/><itemref idref="p1"/>', "2.0"),
    "OEBPS/toc.ncx": NCX.format("../text/part0001.xhtml"),
    "text/titlepage.xhtml": chapter("Cover", '<div><img src="../images/cover.png" alt="cover"/></div>',
                                    "../styles/stylesheet.css"),
    "text/part0001.xhtml": chapter("One", '<h1 class="b">One</h1><p>Text.</p>', "../styles/stylesheet.css"),
    "styles/stylesheet.css": ".b { font-weight: bold }",
    "images/cover.png": png,
})
PY

measure() {
  name=$1
  shift
  if /usr/bin/time -f "%e s, %M KiB peak" -o "$work/time.txt" "$convert" "$@" 2>"$work/err.txt"; then
    status=ok
  else
    status="refused: $(cat "$work/err.txt")"
  fi
  printf '%-22s %s  (%s)\n' "$name" "$(cat "$work/time.txt")" "$status"
}
ls -l "$work"/*.epub
measure repeat-4000 "$work/repeat-4000.epub" "$work/out-4000.epub"
measure repeat-10000 "$work/repeat-10000.epub" "$work/out-10000.epub"
measure repeat-4000-normalised "$work/repeat-4000.epub" "$work/out-4000n.epub" --normalise
measure bomb "$work/bomb.epub" "$work/out-bomb.epub"
measure sibling "$work/sibling.epub" "$work/out-sibling.epub"
measure sibling-normalised "$work/sibling.epub" "$work/out-sibling-n.epub" --normalise
if [ -f /usr/share/java/epubcheck.jar ]; then
  for f in out-sibling.epub out-sibling-n.epub out-4000.epub; do
    printf '%s: ' "$f"
    java -jar /usr/share/java/epubcheck.jar "$work/$f" 2>&1 | grep -E "^Messages:" || true
  done
fi
