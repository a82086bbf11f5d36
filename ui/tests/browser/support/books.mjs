// Small EPUB and PDF files for the browser tests: the committed fixtures when
// present, otherwise files written here.
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { uiRoot } from './devserver.mjs'

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

/** A ZIP archive with stored (uncompressed) entries, in the given order. */
function zip(entries) {
  const locals = []
  const centrals = []
  let offset = 0
  for (const [name, content] of entries) {
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content)
    const nameBuf = Buffer.from(name)
    const crc = crc32(data)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(data.length, 18)
    local.writeUInt32LE(data.length, 22)
    local.writeUInt16LE(nameBuf.length, 26)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(20, 4)
    central.writeUInt16LE(20, 6)
    central.writeUInt32LE(crc, 16)
    central.writeUInt32LE(data.length, 20)
    central.writeUInt32LE(data.length, 24)
    central.writeUInt16LE(nameBuf.length, 28)
    central.writeUInt32LE(offset, 42)
    locals.push(local, nameBuf, data)
    centrals.push(central, nameBuf)
    offset += 30 + nameBuf.length + data.length
  }
  const centralBuf = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(centralBuf.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, centralBuf, end])
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}

/** A solid-colour PNG. */
export function png(width, height, [r, g, b]) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())])
  const raw = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ])
}

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;')

export function epub({ title, author, id, cover = true }) {
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">${esc(id)}</dc:identifier>
    <dc:title>${esc(title)}</dc:title>
    <dc:creator>${esc(author)}</dc:creator>
    <dc:language>en</dc:language>
    ${cover ? '<meta name="cover" content="cover-image"/>' : ''}
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
    ${cover ? '<item id="cover-image" href="cover.png" media-type="image/png" properties="cover-image"/>' : ''}
  </manifest>
  <spine><itemref idref="c1"/></spine>
</package>`
  const page = (body) =>
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${esc(title)}</title></head><body>${body}</body></html>`
  const entries = [
    ['mimetype', 'application/epub+zip'],
    ['META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>'],
    ['OEBPS/content.opf', opf],
    ['OEBPS/nav.xhtml', page('<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>')],
    ['OEBPS/c1.xhtml', page(`<h1>${esc(title)}</h1><p>${esc(id)} — a short chapter.</p>`)],
  ]
  if (cover) entries.push(['OEBPS/cover.png', png(60, 80, [40, 90, 160])])
  return zip(entries)
}

export function pdf(title) {
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Title (${title}) /Author (Test Author) >>`,
  ]
  const stream = `BT /F1 18 Tf 40 300 Td (${title}) Tj ET`
  objs[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`
  let out = '%PDF-1.4\n'
  const offsets = []
  objs.forEach((o, i) => {
    offsets.push(out.length)
    out += `${i + 1} 0 obj\n${o}\nendobj\n`
  })
  const xref = out.length
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R /Info 6 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(out, 'latin1')
}

const repoFixtures = path.resolve(uiRoot, '..', 'tests', 'fixtures')

function findFixture(ext) {
  if (!fs.existsSync(repoFixtures)) return null
  const stack = [repoFixtures]
  while (stack.length) {
    const dir = stack.pop()
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name)
      if (e.isDirectory()) stack.push(p)
      else if (e.name.toLowerCase().endsWith(ext)) return p
    }
  }
  return null
}

/** Paths of one EPUB (with a cover) and one PDF to import. */
export function sampleBooks(dir) {
  const epubPath = findFixture('.epub') ?? path.join(dir, 'sample.epub')
  if (!fs.existsSync(epubPath)) fs.writeFileSync(epubPath, epub({ title: 'Sample EPUB', author: 'Ada Test', id: 'sample-epub' }))
  const pdfPath = findFixture('.pdf') ?? path.join(dir, 'sample.pdf')
  if (!fs.existsSync(pdfPath)) fs.writeFileSync(pdfPath, pdf('Sample PDF'))
  return { epubPath, pdfPath }
}

/** n distinct small EPUBs (distinct bytes, so distinct book ids). */
export function manyEpubs(dir, n) {
  fs.mkdirSync(dir, { recursive: true })
  return Array.from({ length: n }, (_, i) => {
    const p = path.join(dir, `book-${String(i).padStart(4, '0')}.epub`)
    fs.writeFileSync(p, epub({ title: `Book ${i}`, author: `Author ${i % 37}`, id: `seed-${i}`, cover: i % 3 === 0 }))
    return p
  })
}

const pdfString = (s) => `(${s.replace(/\\/g, '\\\\').replace(/\(/g, '\\(').replace(/\)/g, '\\)')})`

/** Writes numbered objects (1..n) as a PDF with a cross-reference table. */
function writePdf(objs, { root, info }) {
  let out = '%PDF-1.4\n'
  const offsets = []
  objs.forEach((o, i) => {
    offsets.push(out.length)
    out += `${i + 1} 0 obj\n${o}\nendobj\n`
  })
  const xref = out.length
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objs.length + 1} /Root ${root} 0 R /Info ${info} 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(out, 'latin1')
}

/**
 * A PDF of several Letter pages of Helvetica text with an outline whose
 * entries use explicit destinations. `pages`: a list of line lists (the first
 * line is drawn large, as a heading); `outline`: [{title, page, children?}].
 */
export function outlinedPdf({ title, pages, outline }) {
  const objs = []
  const add = (o) => objs.push(o) // answers the new object's number
  const catalog = add(null)
  const pagesObj = add(null)
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>')
  const info = add(`<< /Title ${pdfString(title)} /Author (Test Author) >>`)
  const pageRefs = pages.map((lines) => {
    const body = [`BT /F1 20 Tf 56 720 Td ${pdfString(lines[0])} Tj ET`, 'BT /F1 12 Tf 56 680 Td 18 TL']
    for (const line of lines.slice(1)) body.push(`${pdfString(line)} Tj T*`)
    body.push('ET')
    const stream = body.join('\n')
    const content = add(`<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`)
    return add(`<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 612 792] /Contents ${content} 0 R /Resources << /Font << /F1 ${font} 0 R >> >> >>`)
  })
  objs[pagesObj - 1] = `<< /Type /Pages /Kids [${pageRefs.map((r) => `${r} 0 R`).join(' ')}] /Count ${pageRefs.length} >>`

  // Outline items, written level by level without recursion.
  const outlineRoot = add(null)
  const pending = [{ parent: outlineRoot, items: outline }]
  const counts = new Map()
  while (pending.length) {
    const { parent, items } = pending.shift()
    const nums = items.map(() => add(null))
    items.forEach((item, i) => {
      const fields = [`/Title ${pdfString(item.title)}`, `/Parent ${parent} 0 R`, `/Dest [${pageRefs[item.page - 1]} 0 R /XYZ 0 792 null]`]
      if (i > 0) fields.push(`/Prev ${nums[i - 1]} 0 R`)
      if (i < nums.length - 1) fields.push(`/Next ${nums[i + 1]} 0 R`)
      objs[nums[i] - 1] = fields
      if (item.children?.length) pending.push({ parent: nums[i], items: item.children })
    })
    counts.set(parent, nums)
  }
  for (const [parent, nums] of counts) {
    const link = `/First ${nums[0]} 0 R /Last ${nums[nums.length - 1]} 0 R /Count ${nums.length}`
    if (parent === outlineRoot) objs[parent - 1] = `<< /Type /Outlines ${link} >>`
    else objs[parent - 1].push(link)
  }
  for (let i = 0; i < objs.length; i++) if (Array.isArray(objs[i])) objs[i] = `<< ${objs[i].join(' ')} >>`
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R /Outlines ${outlineRoot} 0 R /PageMode /UseOutlines >>`
  return writePdf(objs, { root: catalog, info })
}

// ---- reader fixtures --------------------------------------------------------

const xhtml = (title, body, head = '') =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${esc(title)}</title>${head}</head><body>${body}</body></html>`

function packageEpub({ id, title, lang = 'en', chapters, nav, extra = [] }) {
  const manifest = chapters
    .map((c) => `<item id="${c.id}" href="${c.href}" media-type="${c.type ?? 'application/xhtml+xml'}"/>`)
    .concat(extra.map((e) => `<item id="${e.id}" href="${e.href}" media-type="${e.type}"/>`))
    .join('\n    ')
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">${esc(id)}</dc:identifier>
    <dc:title>${esc(title)}</dc:title>
    <dc:creator>Reader Test</dc:creator>
    <dc:language>${lang}</dc:language>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    ${manifest}
  </manifest>
  <spine>${chapters.map((c) => `<itemref idref="${c.id}"/>`).join('')}</spine>
</package>`
  return zip([
    ['mimetype', 'application/epub+zip'],
    ['META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>'],
    ['OEBPS/content.opf', opf],
    ['OEBPS/nav.xhtml', xhtml('Contents', `<nav epub:type="toc">${nav}</nav>`)],
    ...chapters.map((c) => [`OEBPS/${c.href}`, c.xhtml]),
    ...extra.map((e) => [`OEBPS/${e.href}`, e.data]),
  ])
}

const SENTENCE =
  'The river kept its own counsel through the long afternoon, and the reader followed it page after page. '

/**
 * A book for the reader tests: four chapters under a nested table of
 * contents, an image, a footnote link and a Chinese chapter. The first
 * chapter is long enough to span several pages.
 */
export function readerEpub() {
  const paras = (n, tag) =>
    Array.from({ length: n }, (_, i) => `<p id="${tag}-p${i + 1}">${tag.toUpperCase()} paragraph ${i + 1}. ${SENTENCE.repeat(4)}</p>`).join('')
  const chapters = [
    { id: 'c1', href: 'c1.xhtml', xhtml: xhtml('Chapter One', `<h1>Chapter One</h1><p id="first">Call me a careful reader of rivers.</p>${paras(40, 'one')}`) },
    {
      id: 'c2',
      href: 'c2.xhtml',
      xhtml: xhtml(
        'Chapter Two',
        `<h1>Chapter Two</h1><p>A picture of the river: <img src="images/river.png" alt="river" width="120" height="60"/></p><p>The ferry ran twice a day.<a epub:type="noteref" href="notes.xhtml#fn1" id="ref1">[1]</a></p>${paras(6, 'two')}`,
      ),
    },
    {
      id: 'c3',
      href: 'c3.xhtml',
      xhtml: xhtml('第三章', `<h1>第三章 春天</h1>${Array.from({ length: 8 }, (_, i) => `<p>春天来了，河水慢慢地流过小镇。读书的人坐在窗前，一页一页地翻着书。第${i + 1}段。</p>`).join('')}`),
    },
    { id: 'notes', href: 'notes.xhtml', xhtml: xhtml('Notes', `<h1>Notes</h1><aside epub:type="footnote" id="fn1"><p>[1] The ferry note: it never ran on Sundays.</p></aside>`) },
  ]
  const nav = `<ol>
<li><a href="c1.xhtml">Part One</a><ol><li><a href="c1.xhtml#first">Chapter One</a></li><li><a href="c2.xhtml">Chapter Two</a></li></ol></li>
<li><a href="c3.xhtml">第三章 春天</a></li>
<li><a href="notes.xhtml">Notes</a></li>
</ol>`
  return packageEpub({
    id: 'reader-test-book',
    title: 'Reader Test Book',
    chapters,
    nav,
    extra: [{ id: 'img1', href: 'images/river.png', type: 'image/png', data: png(120, 60, [30, 120, 200]) }],
  })
}

/**
 * A book whose page tries to reach the application: inline and external
 * scripts, an event-handler attribute and a javascript: link. Each attempt
 * would leave a mark on the top window or call the command bridge.
 */
export function hostileEpub() {
  const attack = `
try { window.top.__HOSTILE_RAN = 'inline' } catch (e) {}
try { window.parent.document.title = 'pwned' } catch (e) {}
try {
  var t = window.top.sessionStorage.getItem('zinth.devserver.token');
  window.top.fetch('/ipc/app_kv_set', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Zinth-Token': t }, body: JSON.stringify({ key: 'hostile.mark', value: 1 }) });
} catch (e) {}
try { window.top.__ZINTH__ && window.top.__ZINTH__.invoke('app_kv_set', { key: 'hostile.mark', value: 2 }) } catch (e) {}`
  const body = `<h1>Hostile Chapter</h1>
<script type="text/javascript">//<![CDATA[
${attack}
//]]></script>
<script src="evil.js"></script>
<img src="missing.png" alt="x" onerror="window.top.__HOSTILE_RAN = 'onerror'"/>
<p id="bait">Nothing to see here, only plain words on a plain page.</p>
<p><a id="jslink" href="javascript:window.top.__HOSTILE_RAN='link'">a link</a></p>`
  return packageEpub({
    id: 'hostile-test-book',
    title: 'Hostile Book',
    chapters: [{ id: 'h1', href: 'h1.xhtml', xhtml: xhtml('Hostile', body) }],
    nav: '<ol><li><a href="h1.xhtml">Hostile</a></li></ol>',
    extra: [{ id: 'evil', href: 'evil.js', type: 'application/javascript', data: "window.top.__HOSTILE_RAN = 'external'" }],
  })
}

/**
 * Three books whose one page tries to reach outside the book as it opens:
 * resource hints of every kind, a picture, a style sheet and a style sheet
 * instruction on `beacon` (a loopback listener that counts connections), and
 * the application's own entry script `appScript`, which would mount the app
 * into the page's `#app` element if it ran there. The pages keep the policy
 * from being found by its text: one has no head, one has a head in a comment
 * before the real one, one is an SVG page.
 * Answers [{ title, data }].
 */
export function outsideReachEpubs({ beacon, appScript }) {
  const hints = ['prefetch', 'preload', 'preconnect', 'dns-prefetch', 'prerender', 'modulepreload']
    .map((rel) => `<link rel="${rel}" href="${beacon}/${rel}"${rel === 'preload' ? ' as="fetch" crossorigin="anonymous"' : ''}/>`)
    .join('')
  const reaches = `${hints}<link rel="stylesheet" href="${beacon}/style.css"/><img src="${beacon}/picture.png" alt=""/>` +
    `<script type="module" src="${appScript}"></script>`
  const text = (title) => `<p>Bait page of ${title}.</p><div id="app" data-book-bait="1"></div>`
  const sheet = `<?xml version="1.0" encoding="UTF-8"?><?xml-stylesheet href="${beacon}/instruction.css"?>`
  const pages = [
    ['Headless Book', 'application/xhtml+xml',
      `${sheet}<html xmlns="http://www.w3.org/1999/xhtml"><body>${reaches}${text('Headless Book')}</body></html>`],
    ['Commented Head Book', 'application/xhtml+xml',
      `${sheet}<!--<head>--><html xmlns="http://www.w3.org/1999/xhtml">${reaches}<head><title>x</title></head><body>${text('Commented Head Book')}</body></html>`],
    ['SVG Page Book', 'image/svg+xml',
      `${sheet}<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 600 800">` +
        `<image href="${beacon}/svg-picture.png" width="10" height="10"/><script href="${appScript}"/>` +
        `<foreignObject width="600" height="400"><div xmlns="http://www.w3.org/1999/xhtml">${reaches}${text('SVG Page Book')}</div></foreignObject>` +
        '<text x="20" y="600">Bait page of SVG Page Book.</text></svg>'],
  ]
  return pages.map(([title, type, page], i) => ({
    title,
    data: packageEpub({
      id: `outside-reach-${i}`,
      title,
      chapters: [{ id: 'p1', href: type === 'image/svg+xml' ? 'p1.svg' : 'p1.xhtml', type, xhtml: page }],
      nav: `<ol><li><a href="${type === 'image/svg+xml' ? 'p1.svg' : 'p1.xhtml'}">Page</a></li></ol>`,
    }),
  }))
}

/**
 * A book of `sections` short sections s1.xhtml … sN.xhtml, each listed in the
 * contents as "Section k of <title>", with `paragraphs` paragraphs each.
 */
export function sectionedEpub({ id, title, sections, paragraphs = 3 }) {
  const chapters = Array.from({ length: sections }, (_, i) => {
    const k = i + 1
    const body = Array.from({ length: paragraphs }, (_, p) => `<p>Section ${k}, paragraph ${p + 1}. ${SENTENCE}</p>`).join('')
    return { id: `s${k}`, href: `s${k}.xhtml`, xhtml: xhtml(`Section ${k}`, `<h1>Section ${k}</h1>${body}`) }
  })
  const nav = `<ol>${chapters.map((c, i) => `<li><a href="${c.href}">Section ${i + 1} of ${esc(title)}</a></li>`).join('')}</ol>`
  return packageEpub({ id, title, chapters, nav })
}
