import fs from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { limitWorkerSource, PATCHES, STREAM_LIMIT_ERROR } from '../../scripts/pdfjs-limits.mjs'
import { STREAM_LIMIT_ERROR as ENGINE_STREAM_LIMIT_ERROR } from '../../src/services/reader/pdf/pdfjsLoader'

const workerSource = () => fs.readFileSync(createRequire(import.meta.url).resolve('pdfjs-dist/build/pdf.worker.mjs'), 'utf8')

describe('the PDF worker limits', () => {
  it('apply to the installed renderer, each once, with the text the engine looks for', () => {
    const patched = limitWorkerSource(workerSource())
    for (const [, , to] of PATCHES) expect(patched.split(to).length - 1).toBe(1)
    expect(STREAM_LIMIT_ERROR).toBe(ENGINE_STREAM_LIMIT_ERROR)
  })

  it('refuse a renderer where a patch point is missing or found twice', () => {
    const [[what, from]] = PATCHES
    const source = workerSource()
    expect(() => limitWorkerSource(source.replace(from, ''))).toThrow(what)
    expect(() => limitWorkerSource(source + from)).toThrow(what)
  })
})
