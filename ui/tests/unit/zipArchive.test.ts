import { BlobReader, TextWriter, ZipReader, configure } from '@zip.js/zip.js'
import { strToU8, zipSync } from 'fflate'
import { describe, expect, it } from 'vitest'
import { makeZipBookLoader, readZipDirectory } from '../../src/services/reader/epub/zipArchive'

const FILES: Record<string, string> = {
  mimetype: 'application/epub+zip',
  'META-INF/container.xml': '<container><rootfiles/></container>',
  'OEBPS/text/ch1.xhtml': `<html><body>${'<p>Call me by the sea, again and again.</p>'.repeat(400)}</body></html>`,
  'OEBPS/text/第二章.xhtml': '<html><body><p>鲸鱼在海里游。</p></body></html>',
  'OEBPS/empty.css': '',
}

/** An archive of FILES: the first stored, the rest deflated (level 0 = stored). */
function archive(files = FILES): Uint8Array {
  const input: Record<string, [Uint8Array, { level: 0 | 6 }]> = {}
  Object.entries(files).forEach(([name, text], i) => (input[name] = [strToU8(text), { level: i === 0 ? 0 : 6 }]))
  return zipSync(input)
}

const u32 = (bytes: Uint8Array, at: number, value: number) => new DataView(bytes.buffer).setUint32(at, value, true)
const u16 = (bytes: Uint8Array, at: number, value: number) => new DataView(bytes.buffer).setUint16(at, value, true)
const centralAt = (bytes: Uint8Array) => {
  const end = bytes.length - 22
  return new DataView(bytes.buffer).getUint32(end + 16, true)
}

describe('EPUB archive read from memory', () => {
  it('answers every entry as the stream-based reader does', async () => {
    const bytes = archive()
    const loader = makeZipBookLoader(bytes)!
    expect(loader.entries.map((e) => e.filename)).toEqual(Object.keys(FILES))
    configure({ useWebWorkers: false })
    const reference = new ZipReader(new BlobReader(new Blob([bytes as BlobPart])))
    for (const entry of await reference.getEntries()) {
      if (entry.directory) continue
      expect(loader.loadText(entry.filename)).toBe(await entry.getData(new TextWriter()))
      expect(loader.getSize(entry.filename)).toBe(entry.uncompressedSize)
    }
    const blob = loader.loadBlob('OEBPS/text/第二章.xhtml', 'application/xhtml+xml')!
    expect(blob.type).toBe('application/xhtml+xml')
    expect(await blob.text()).toBe(FILES['OEBPS/text/第二章.xhtml'])
    expect([loader.loadText('missing'), loader.loadBlob('missing'), loader.getSize('missing')]).toEqual([null, null, 0])
  })

  // Each case spoils the first central record (or the whole archive).
  it.each<[string, (b: Uint8Array) => Uint8Array]>([
    ['not an archive', () => strToU8('just text, no directory at all')],
    ['encrypted entry', (b) => (u16(b, centralAt(b) + 8, 0x1), b)],
    ['unknown method', (b) => (u16(b, centralAt(b) + 10, 12), b)],
    ['ZIP64 sizes', (b) => (u32(b, centralAt(b) + 24, 0xffffffff), b)],
    ['stored entry whose sizes differ', (b) => (u32(b, centralAt(b) + 24, 99), b)],
    ['entry larger than the limit', (b) => (u32(b, centralAt(b) + 24, 0x7fffffff), b)],
    ['directory cut short', (b) => b.slice(0, centralAt(b) + 30)],
    ['name that is not UTF-8', (b) => ((b[centralAt(b) + 46] = 0xff), u16(b, centralAt(b) + 8, 0x800), b)],
    ['name outside ASCII without the UTF-8 flag', (b) => ((b[centralAt(b) + 46] = 0xe9), u16(b, centralAt(b) + 8, 0), b)],
  ])('declines an archive with a %s', (_name, spoil) => {
    expect(readZipDirectory(spoil(archive()))).toBeNull()
  })

  it('never inflates an entry past its recorded size and refuses data outside the archive', () => {
    const bytes = archive({ 'a.txt': 'x', 'big.txt': 'y'.repeat(100_000) })
    // The second record claims 10 bytes for 100,000 of compressed-away text.
    let p = centralAt(bytes)
    p += 46 + new DataView(bytes.buffer).getUint16(p + 28, true)
    u32(bytes, p + 24, 10)
    const loader = makeZipBookLoader(bytes)!
    expect(loader.loadText('big.txt')).toBe('y'.repeat(10))

    const moved = archive()
    u32(moved, centralAt(moved) + 42, moved.length - 10)
    expect(() => makeZipBookLoader(moved)!.loadText('mimetype')).toThrow('zip_entry_corrupt')
  })
})
