// Large books for the reader benchmark, written by our own code: an EPUB of
// many chapters of generated prose (stored entries, so its size is its text)
// and a PDF of many pages of Helvetica text lines.
import { TextReader, Uint8ArrayReader, Uint8ArrayWriter, ZipWriter, configure } from '@zip.js/zip.js'

configure({ useWebWorkers: false })

const WORDS = (
  'river stone harbour lantern meadow orchard whisper signal compass ember quiet season ' +
  'letter window garden mirror thunder morning voyage island shadow crystal mountain feather ' +
  'winter summer autumn spring candle bridge forest valley silver golden distant gentle ' +
  'ancient hidden patient curious steady bright narrow open careful sudden wandering'
).split(' ')

/** A small deterministic generator, so every run writes the same book. */
function rng(seed) {
  let x = seed >>> 0 || 1
  return () => {
    x ^= x << 13
    x ^= x >>> 17
    x ^= x << 5
    return (x >>> 0) / 0x100000000
  }
}

function sentence(next) {
  const n = 8 + Math.floor(next() * 12)
  const words = Array.from({ length: n }, () => WORDS[Math.floor(next() * WORDS.length)])
  words[0] = words[0][0].toUpperCase() + words[0].slice(1)
  return `${words.join(' ')}.`
}

function paragraph(next) {
  const n = 3 + Math.floor(next() * 4)
  return Array.from({ length: n }, () => sentence(next)).join(' ')
}

export const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

/** The word planted once in the book, for search checks. */
export const MARKER_WORD = 'quillwort'
export const MARKER_CHAPTER = 137

const xhtml = (heading, body) =>
  `<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${esc(heading)}</title></head><body>${body}</body></html>`

/**
 * An EPUB 3 with one file per chapter (`c1.xhtml`, …), each listed in the
 * navigation document under its title. `body` is the chapter's XHTML body.
 */
export async function epubBook({ id, title, author = 'Bench Writer', chapters }) {
  const files = chapters.map((c, i) => [`c${i + 1}.xhtml`, c.title, xhtml(c.title, c.body)])
  const manifest = files.map(([href], i) => `<item id="c${i + 1}" href="${href}" media-type="application/xhtml+xml"/>`)
  const spine = files.map((_, i) => `<itemref idref="c${i + 1}"/>`)
  const navList = files.map(([href, heading]) => `<li><a href="${href}">${esc(heading)}</a></li>`)
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">${esc(id)}</dc:identifier>
    <dc:title>${esc(title)}</dc:title>
    <dc:creator>${esc(author)}</dc:creator>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    ${manifest.join('\n    ')}
  </manifest>
  <spine>${spine.join('')}</spine>
</package>`
  const nav = xhtml('Contents', `<nav epub:type="toc"><h1>Contents</h1><ol>${navList.join('')}</ol></nav>`)

  const writer = new ZipWriter(new Uint8ArrayWriter(), { level: 0 })
  await writer.add('mimetype', new TextReader('application/epub+zip'), { level: 0, extendedTimestamp: false })
  await writer.add(
    'META-INF/container.xml',
    new TextReader(
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    ),
  )
  await writer.add('OEBPS/content.opf', new TextReader(opf))
  await writer.add('OEBPS/nav.xhtml', new TextReader(nav))
  for (const [href, , text] of files) await writer.add(`OEBPS/${href}`, new Uint8ArrayReader(Buffer.from(text)))
  return Buffer.from(await writer.close())
}

/**
 * An EPUB of `chapters` chapters of generated prose, about `chapterBytes`
 * bytes each (200 × 15,000 gives a file of about 3 MB).
 */
export async function bigEpub({ chapters = 200, chapterBytes = 15000, title = 'Bench Book' } = {}) {
  const next = rng(20261217)
  const list = []
  for (let i = 1; i <= chapters; i++) {
    const heading = `Chapter ${i}`
    const paras = []
    let size = 0
    while (size < chapterBytes) {
      let p = paragraph(next)
      if (i === MARKER_CHAPTER && paras.length === 3) p = `${p} The ${MARKER_WORD} grew by the water.`
      paras.push(`<p>${esc(p)}</p>`)
      size += p.length + 7
    }
    list.push({ title: heading, body: `<h1>${heading}</h1>${paras.join('\n')}` })
  }
  return epubBook({ id: `bench-${chapters}-${chapterBytes}`, title, chapters: list })
}

const pdfText = (s) => s.replace(/\\/g, '\\\\').replace(/\(/g, '\\(').replace(/\)/g, '\\)')

/** A PDF of `pages` Letter pages, each with a heading and about 40 lines of text. */
export function bigPdf({ pages = 300, title = 'Bench PDF' } = {}) {
  const next = rng(1217)
  // Object numbers: 1 catalog, 2 pages, 3 font, 4 info, then page i at 5 + 2i and its content at 6 + 2i.
  const objs = new Map()
  const kids = []
  for (let i = 0; i < pages; i++) {
    const pageObj = 5 + 2 * i
    const contentObj = pageObj + 1
    kids.push(`${pageObj} 0 R`)
    const lines = [`BT /F1 18 Tf 56 730 Td (${pdfText(`Page ${i + 1}`)}) Tj ET`, 'BT /F1 10 Tf 56 700 Td 14 TL']
    for (let l = 0; l < 44; l++) {
      let s = sentence(next)
      if (s.length > 90) s = s.slice(0, 90)
      lines.push(`(${pdfText(s)}) Tj T*`)
    }
    lines.push('ET')
    const stream = lines.join('\n')
    objs.set(
      pageObj,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${contentObj} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`,
    )
    objs.set(contentObj, `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`)
  }
  objs.set(1, '<< /Type /Catalog /Pages 2 0 R >>')
  objs.set(2, `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`)
  objs.set(3, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>')
  objs.set(4, `<< /Title (${pdfText(title)}) /Author (Bench Writer) >>`)
  const count = 4 + 2 * pages
  const chunks = ['%PDF-1.4\n']
  let length = chunks[0].length
  const offsets = []
  for (let n = 1; n <= count; n++) {
    offsets[n] = length
    const text = `${n} 0 obj\n${objs.get(n)}\nendobj\n`
    chunks.push(text)
    length += Buffer.byteLength(text, 'latin1')
  }
  let xref = `xref\n0 ${count + 1}\n0000000000 65535 f \n`
  for (let n = 1; n <= count; n++) xref += `${String(offsets[n]).padStart(10, '0')} 00000 n \n`
  chunks.push(xref, `trailer\n<< /Size ${count + 1} /Root 1 0 R /Info 4 0 R >>\nstartxref\n${length}\n%%EOF\n`)
  return Buffer.from(chunks.join(''), 'latin1')
}
