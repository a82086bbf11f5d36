import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { embedWithSplitting } from '../../src/indexing/vectorEmbedBatch'
import { buildVectorIndex, type BuildDeps, type BuildProgress } from '../../src/indexing/vectorBuild'
import { textHash, type VectorChunk } from '../../src/indexing/vectorChunking'
import { useVectorIndexStore, windowBuildDeps } from '../../src/indexing/vectorIndexStore'
import { useSettingsStore } from '../../src/shared/settingsStore'
import type { VectorIndexUiState } from '../../src/services/types'
import { installFakeHost, removeFakeHost } from './fakeHost'

const chunk = (i: number): VectorChunk => {
  const text = `chunk number ${i}`
  return { bookId: 'b1', chapterKey: `page:${i}`, chapterTitle: null, cfi: null, page: i, text, charCount: text.length, textHash: textHash(text) }
}

const vectorOf = (t: string) => [t.length, 1, 0]
const REFUSAL = '向量化失败 (400): Input rejected by content policy'

/** An embedder that refuses every batch holding a text that contains "BAD". */
function fakeEmbedder(opts: { fail?: (inputs: string[]) => Error | null } = {}) {
  const batches: string[][] = []
  const embed = async (inputs: string[]) => {
    batches.push(inputs)
    const err = opts.fail?.(inputs) ?? (inputs.some((t) => t.includes('BAD')) ? new Error(REFUSAL) : null)
    if (err) throw err
    return { vectors: inputs.map(vectorOf), dim: 3 }
  }
  return { batches, embed }
}

function fakeDeps(chunks: VectorChunk[], over: Partial<BuildDeps> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = []
  let skips = 0
  const deps: BuildDeps = {
    isDesktop: () => true,
    model: 'user-model',
    extract: async () => chunks.map((c) => ({ ...c })),
    embed: fakeEmbedder().embed,
    invoke: async (cmd, args) => {
      calls.push({ cmd, args })
      return null
    },
    onSkipped: () => void skips++,
    sleep: async () => {},
    ...over,
  }
  return { deps, calls, skips: () => skips }
}

describe('embedding with splitting', () => {
  it('halves a refused batch of 32 down to the single refused text', async () => {
    const texts = Array.from({ length: 32 }, (_, i) => (i === 21 ? 'BAD text' : `text ${i}`))
    const { batches, embed } = fakeEmbedder()
    let skipped = 0
    const result = await embedWithSplitting(texts, embed, () => void skipped++)
    expect(batches.map((b) => b.length)).toEqual([32, 16, 16, 8, 4, 4, 2, 1, 1, 2, 8])
    expect(result.skipped).toBe(1)
    expect(skipped).toBe(1)
    expect(result.dim).toBe(3)
    expect(result.vectors).toHaveLength(32)
    expect(result.vectors[21]).toBeNull()
    expect(result.vectors[20]).toEqual(vectorOf('text 20'))
    expect(result.vectors[22]).toEqual(vectorOf('text 22'))
  })

  it.each([
    ['inappropriate content', true],
    ['Blocked by SAFETY filter', true],
    ['usage policy', true],
    ['向量化失败 (500): internal server error', false],
  ])('a failure reading %j is a refusal: %s', async (text, refusal) => {
    const embed = async () => {
      throw new Error(text)
    }
    const run = embedWithSplitting(['one', 'two'], embed, () => {})
    if (refusal) await expect(run).resolves.toMatchObject({ skipped: 2, vectors: [null, null] })
    else await expect(run).rejects.toThrow(text)
  })
})

describe('vector build', () => {
  it('builds under the configured model, the default only when none is set', () => {
    expect(windowBuildDeps({ baseUrl: 'https://e.test/v1', model: ' text-embed-1 ' }).model).toBe('text-embed-1')
    expect(windowBuildDeps({ baseUrl: 'https://e.test/v1' }).model).toBe('baai/bge-m3')
  })

  it('embeds in batches of 32, uploads in slices of 12 and reports embedding progress', async () => {
    const chunks = Array.from({ length: 40 }, (_, i) => chunk(i + 1))
    chunks[5].text = 'BAD chunk'
    const { deps, calls, skips } = fakeDeps(chunks)
    const reports: unknown[] = []
    const result = await buildVectorIndex({ id: 'b1', format: 'pdf' }, deps, (p) => reports.push(p))
    expect(result).toEqual({ totalChunks: 40, indexedChunks: 39, skippedCount: 1, dim: 3, model: 'user-model' })
    expect(skips()).toBe(1)
    expect(reports).toEqual([
      { stage: 'chunking' },
      { stage: 'embedding', total: 40, completed: 0 },
      { stage: 'embedding', total: 40, completed: 32 },
      { stage: 'embedding', total: 40, completed: 40 },
      { stage: 'upload' },
      { stage: 'done', total: 40, completed: 40 },
    ])
    expect(calls.map((c) => c.cmd)).toEqual([
      'vector_stage_begin',
      ...Array(4).fill('vector_stage_append'),
      'vector_stage_commit',
    ])
    expect(calls[0].args).toEqual({ args: { bookId: 'b1', embeddingModelId: 'user-model', dim: 3 } })
    const slices = calls.filter((c) => c.cmd === 'vector_stage_append').map((c) => (c.args.args as { chunks: unknown[] }).chunks.length)
    expect(slices).toEqual([12, 12, 12, 3])
    const first = (calls[1].args.args as { chunks: Record<string, unknown>[] }).chunks[0]
    expect(first).toEqual({ chapterKey: 'page:1', chapterTitle: null, cfi: null, page: 1, text: 'chunk number 1', textHash: textHash('chunk number 1'), vector: vectorOf('chunk number 1') })
  })

  it.each([
    ['a MOBI book', { id: 'b1', format: 'mobi' }, {}, '仅支持 epub/pdf 向量化'],
    ['outside the desktop shell', { id: 'b1' }, { isDesktop: () => false }, '向量化仅支持桌面端运行环境'],
    ['a book without text', { id: 'b1' }, { extract: async () => [] }, '未生成可用片段'],
    ['every chunk refused', { id: 'b1' }, { embed: async () => Promise.reject(new Error(REFUSAL)) }, '无法向量化：内容被接口拦截（请更换向量服务或调整配置）'],
    ['a server error', { id: 'b1' }, { embed: async () => Promise.reject(new Error('向量化失败 (500): boom')) }, '向量化失败 (500): boom'],
    ['a failing append', { id: 'b1' }, { invoke: async (cmd: string) => (cmd === 'vector_stage_append' ? Promise.reject(new Error('dim_mismatch')) : null) }, 'dim_mismatch'],
  ])('fails for %s', async (_name, book, over, text) => {
    const { deps } = fakeDeps([chunk(1), chunk(2)], over as Partial<BuildDeps>)
    await expect(buildVectorIndex(book, deps)).rejects.toThrow(text)
  })
})

describe('upload alongside the embedding', () => {
  const tick = () => new Promise((r) => setTimeout(r, 0))
  const appendCount = (calls: { cmd: string }[]) => calls.filter((c) => c.cmd === 'vector_stage_append').length

  it('sends the full slices of a batch before the next batch is embedded', async () => {
    const seen: number[] = []
    const { deps, calls } = fakeDeps(Array.from({ length: 70 }, (_, i) => chunk(i + 1)), {
      embed: async (inputs) => {
        await tick()
        seen.push(appendCount(calls))
        return { vectors: inputs.map(vectorOf), dim: 3 }
      },
    })
    await buildVectorIndex({ id: 'b1', format: 'pdf' }, deps)
    // 32 embedded: two slices out, 8 held; 64: five; the last 6 go out at the end.
    expect(seen).toEqual([0, 2, 5])
    const slices = calls.filter((c) => c.cmd === 'vector_stage_append').map((c) => c.args.args as { chunks: { text: string }[] })
    expect(slices.map((s) => s.chunks.length)).toEqual([12, 12, 12, 12, 12, 10])
    expect(slices.flatMap((s) => s.chunks.map((c) => c.text))).toEqual(Array.from({ length: 70 }, (_, i) => `chunk number ${i + 1}`))
    expect(calls.at(-1)?.cmd).toBe('vector_stage_commit')
  })

  it('on an embedding failure sends nothing more, never commits and lets the call in flight end first', async () => {
    let started = 0
    let ended = 0
    const { deps, calls } = fakeDeps(Array.from({ length: 70 }, (_, i) => chunk(i + 1)), {
      embed: async (inputs) => {
        if (inputs.includes('chunk number 40')) throw new Error('向量化失败 (503): unavailable')
        return { vectors: inputs.map(vectorOf), dim: 3 }
      },
      invoke: async (cmd, args) => {
        calls.push({ cmd, args })
        started++
        await new Promise((r) => setTimeout(r, 5))
        ended++
        return null
      },
    })
    await expect(buildVectorIndex({ id: 'b1', format: 'pdf' }, deps)).rejects.toThrow('503')
    expect(started).toBe(ended)
    expect(calls.map((c) => c.cmd)).not.toContain('vector_stage_commit')
    const count = calls.length
    await new Promise((r) => setTimeout(r, 30))
    expect(calls.length).toBe(count)
  })

  it('raises a staging failure only after every batch was embedded, and sends nothing after it', async () => {
    const reports: BuildProgress[] = []
    const { batches, embed } = fakeEmbedder()
    const { deps, calls } = fakeDeps(Array.from({ length: 100 }, (_, i) => chunk(i + 1)), {
      embed,
      invoke: async (cmd, args) => {
        calls.push({ cmd, args })
        if (cmd === 'vector_stage_append') throw new Error('dim_mismatch')
        return null
      },
    })
    await expect(buildVectorIndex({ id: 'b1', format: 'pdf' }, deps, (p) => reports.push(p))).rejects.toThrow('dim_mismatch')
    expect(batches).toHaveLength(4)
    expect(reports.at(-1)).toEqual({ stage: 'upload' })
    expect(calls.map((c) => c.cmd)).toEqual(['vector_stage_begin', 'vector_stage_append'])
  })
})

describe('embedding while the book is being cut', () => {
  const tick = () => new Promise((r) => setTimeout(r, 0))

  /** An extraction that offers its chunks ten at a time, a tick apart. */
  function cuttingExtract(chunks: VectorChunk[], log: string[], answer: (offered: VectorChunk[]) => VectorChunk[] = (o) => o) {
    return async (_id: string, _format: string, onChunks?: (c: VectorChunk[]) => void) => {
      const offered: VectorChunk[] = []
      for (let i = 0; i < chunks.length; i += 10) {
        const section = chunks.slice(i, i + 10).map((c) => ({ ...c }))
        offered.push(...section)
        onChunks?.(section)
        await tick()
      }
      log.push('cut')
      return answer(offered)
    }
  }

  it('sends full batches during the cutting, with the reports and results of a build that waits for it', async () => {
    const log: string[] = []
    const book = Array.from({ length: 70 }, (_, i) => chunk(i + 1))
    book[65].text = 'BAD chunk'
    const { batches, embed } = fakeEmbedder()
    const { deps, calls, skips } = fakeDeps(book, {
      extract: cuttingExtract(book, log),
      embed: async (inputs) => {
        log.push(`embed ${inputs.length}`)
        return embed(inputs)
      },
    })
    const reports: BuildProgress[] = []
    const result = await buildVectorIndex({ id: 'b1', format: 'pdf' }, deps, (p) => reports.push(p))
    // The last batch of 6 holds the refused text: halved down to it after the cutting.
    expect(log).toEqual(['embed 32', 'embed 32', 'cut', 'embed 6', 'embed 3', 'embed 1', 'embed 2', 'embed 1', 'embed 1', 'embed 3'])
    expect(result).toEqual({ totalChunks: 70, indexedChunks: 69, skippedCount: 1, dim: 3, model: 'user-model' })
    expect(skips()).toBe(1)
    expect(batches[0]).toEqual(book.slice(0, 32).map((c) => c.text))
    expect(reports).toEqual([
      { stage: 'chunking' },
      { stage: 'embedding', total: 70, completed: 0 },
      { stage: 'embedding', total: 70, completed: 32 },
      { stage: 'embedding', total: 70, completed: 64 },
      { stage: 'embedding', total: 70, completed: 70 },
      { stage: 'upload' },
      { stage: 'done', total: 70, completed: 70 },
    ])
    const uploaded = calls.filter((c) => c.cmd === 'vector_stage_append').flatMap((c) => (c.args.args as { chunks: { text: string }[] }).chunks)
    expect(uploaded.map((c) => c.text)).toEqual(book.filter((_, i) => i !== 65).map((c) => c.text))
  })

  it('raises an early batch failure only after the cutting, at its own batch, and sends no later batch', async () => {
    const log: string[] = []
    const book = Array.from({ length: 100 }, (_, i) => chunk(i + 1))
    const sent: number[] = []
    const { deps, calls } = fakeDeps(book, {
      extract: cuttingExtract(book, log),
      embed: async (inputs) => {
        sent.push(inputs.length)
        if (inputs.includes('chunk number 40')) throw new Error('向量化失败 (503): unavailable')
        return { vectors: inputs.map(vectorOf), dim: 3 }
      },
    })
    const reports: BuildProgress[] = []
    await expect(buildVectorIndex({ id: 'b1', format: 'pdf' }, deps, (p) => reports.push(p))).rejects.toThrow('503')
    expect(sent).toEqual([32, 32])
    expect(reports.at(-1)).toEqual({ stage: 'embedding', total: 100, completed: 32 })
    expect(calls.map((c) => c.cmd)).not.toContain('vector_stage_commit')
  })

  it('embeds the answered chunks when the cutting offered other ones', async () => {
    const book = Array.from({ length: 40 }, (_, i) => chunk(i + 1))
    const other = book.map((c) => ({ ...c, text: `final ${c.text}` }))
    const { batches, embed } = fakeEmbedder()
    const { deps } = fakeDeps(book, { extract: cuttingExtract(book, [], () => other), embed })
    await buildVectorIndex({ id: 'b1', format: 'pdf' }, deps)
    expect(batches.at(-2)).toEqual(other.slice(0, 32).map((c) => c.text))
    expect(batches.at(-1)).toEqual(other.slice(32).map((c) => c.text))
  })
})

describe('vectorisation state store', () => {
  let host: ReturnType<typeof installFakeHost>
  beforeEach(() => {
    setActivePinia(createPinia())
    host = installFakeHost()
    const settings = useSettingsStore()
    settings.ready = true
    settings.vectorEndpoint = { baseUrl: 'http://127.0.0.1:9/v1', model: 'bge' }
  })
  afterEach(removeFakeHost)

  const stored = () => (host.kv.get('tolvan.vector.index.state') ?? {}) as Record<string, VectorIndexUiState>
  const written = () =>
    host.calls
      .filter((c) => c.cmd === 'app_kv_set' && c.args.key === 'tolvan.vector.index.state')
      .map((c) => (c.args.value as Record<string, VectorIndexUiState>).b1)
      .map((s) => `${s.status}:${s.progress}`)

  it('stores every progress step of a 100-chunk book in order', async () => {
    const { deps } = fakeDeps(Array.from({ length: 100 }, (_, i) => chunk(i + 1)))
    const store = useVectorIndexStore()
    const result = await store.startVectorize({ id: 'b1', format: 'pdf' }, () => deps)
    expect(result?.indexedChunks).toBe(100)
    expect(written()).toEqual([
      'queued:5',
      'running:10',
      'running:20',
      'running:39',
      'running:58',
      'running:78',
      'running:80',
      'running:90',
      'ready:100',
    ])
    expect(store.states.b1).toMatchObject({ status: 'ready', progress: 100, error: null })
  })

  it('marks the book failed with the progress reached, and a new run from any stored state succeeds', async () => {
    let fail = true
    const embed = async (inputs: string[]) => {
      if (fail && inputs.includes('chunk number 40')) throw new Error('向量化失败 (503): unavailable')
      return { vectors: inputs.map(vectorOf), dim: 3 }
    }
    const { deps } = fakeDeps(Array.from({ length: 100 }, (_, i) => chunk(i + 1)), { embed })
    const store = useVectorIndexStore()
    await expect(store.startVectorize({ id: 'b1' }, () => deps)).rejects.toThrow('503')
    expect(stored().b1).toMatchObject({ status: 'failed', progress: 39, error: '向量化失败 (503): unavailable' })
    expect(store.running).toEqual({})

    // A "running" state left by a closed window does not block a new run.
    host.kv.set('tolvan.vector.index.state', { b1: { ...stored().b1, status: 'running' } })
    fail = false
    await expect(store.startVectorize({ id: 'b1' }, () => deps)).resolves.toMatchObject({ indexedChunks: 100 })
    expect(stored().b1).toMatchObject({ status: 'ready', progress: 100, error: null })
  })

  it('refuses a second start while one runs, and fails at once without an endpoint model', async () => {
    let release = () => {}
    const gate = new Promise<void>((r) => (release = r))
    const { deps } = fakeDeps([chunk(1)], { extract: async () => (await gate, [chunk(1)]) })
    const store = useVectorIndexStore()
    const first = store.startVectorize({ id: 'b1' }, () => deps)
    expect(await store.startVectorize({ id: 'b1' }, () => deps)).toBeUndefined()
    release()
    await first

    useSettingsStore().vectorEndpoint = { baseUrl: 'http://127.0.0.1:9/v1', model: '  ' }
    await expect(store.startVectorize({ id: 'b1' }, () => deps)).rejects.toThrow('vector_endpoint_not_configured')
    expect(stored().b1).toMatchObject({ status: 'failed', progress: 100, error: 'vector_endpoint_not_configured' })
  })

  it('waits for a settings load that another screen started', async () => {
    const settings = useSettingsStore()
    settings.$patch({ ready: false, vectorEndpoint: null })
    host.kv.set('tolvan.settings.app', { vectorEndpoint: { baseUrl: 'http://127.0.0.1:9/v1', model: 'bge' } })
    const other = settings.load()
    const { deps } = fakeDeps([chunk(1)])
    const run = useVectorIndexStore().startVectorize({ id: 'b1' }, () => deps)
    await expect(run).resolves.toMatchObject({ indexedChunks: 1 })
    await other
  })

  it('keeps every update when several books update at once', async () => {
    const store = useVectorIndexStore()
    await Promise.all(['a', 'b', 'c', 'd'].map((id, i) => store.updateStatus(id, 'running', 10 * i)))
    expect(Object.keys(stored()).sort()).toEqual(['a', 'b', 'c', 'd'])
    expect(stored().d.progress).toBe(30)
  })
})
