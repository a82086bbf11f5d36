// Drives both tool servers with the reference MCP client library over stdio:
// connect, list tools, call three tools each and read structuredContent.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { Client } from '@modelcontextprotocol/sdk/client/index.js'
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js'

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const binDir = path.resolve(uiRoot, process.env.ZINTH_BIN_DIR ?? '../build/bin')

async function connect(program, env) {
  const transport = new StdioClientTransport({
    command: path.join(binDir, program),
    args: [],
    env: { ...process.env, ...env },
    stderr: 'pipe',
  })
  const client = new Client({ name: 'zinth-interop', version: '1.0.0' })
  await client.connect(transport)
  return client
}

function dataDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zinth-mcp-interop-'))
  fs.mkdirSync(path.join(dir, 'vectors'))
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }))
  return dir
}

test('thought server with the reference client', async (t) => {
  const dir = dataDir(t)
  const client = await connect('tolvan_thought_mcp', {
    TOLVAN_DB_PATH: path.join(dir, 'zinth.db'),
    TOLVAN_VECTORS_DIR: path.join(dir, 'vectors'),
    TOLVAN_THOUGHT_CONTEXT_JSON: JSON.stringify({ scope: { bookIds: ['b1'], since: '2025-01-01T00:00:00Z' } }),
  })
  t.after(() => client.close())
  assert.deepEqual(client.getServerVersion(), { name: 'tolvan_thought', version: '0.1.0' })
  const { tools } = await client.listTools()
  assert.equal(tools.length, 14)
  assert.equal(tools[9].name, 'list_thought_items')
  assert.deepEqual(tools[9].annotations, { idempotentHint: true, readOnlyHint: true })

  const scope = await client.callTool({ name: 'get_thought_scope', arguments: {} })
  assert.deepEqual(scope.structuredContent, {
    bookIds: ['b1'],
    since: '2025-01-01T00:00:00Z',
    tagIds: null,
    until: null,
  })
  const books = await client.callTool({ name: 'list_books', arguments: { limit: 5 } })
  assert.deepEqual(books.structuredContent, { books: [], limit: 5, offset: 0, total: 0, truncated: false })
  assert.equal(books.isError, undefined)
  const failed = await client.callTool({ name: 'search_thought_items', arguments: { query: ' ' } })
  assert.equal(failed.isError, true)
  assert.deepEqual(failed.structuredContent, { error: 'query_required' })
  await client.ping()
})

test('reader server with the reference client', async (t) => {
  const dir = dataDir(t)
  const client = await connect('tolvan_reader_mcp', {
    TOLVAN_DB_PATH: path.join(dir, 'zinth.db'),
    TOLVAN_VECTORS_DIR: path.join(dir, 'vectors'),
    TOLVAN_READER_CONTEXT_JSON: JSON.stringify({ scope: { bookId: 'b1', chapterKey: 'c1' }, vectorEndpoint: null }),
  })
  t.after(() => client.close())
  assert.deepEqual(client.getServerVersion(), { name: 'tolvan_reader', version: '0.1.0' })
  const { tools } = await client.listTools()
  assert.deepEqual(
    tools.map((x) => x.name),
    [
      'get_reader_state',
      'get_index_status',
      'vector_search_chapter',
      'vector_search_book',
      'get_book_chapter_content',
      'get_book_page_range_content',
    ],
  )
  const state = await client.callTool({ name: 'get_reader_state', arguments: {} })
  assert.equal(state.structuredContent.bookId, 'b1')
  assert.equal(state.structuredContent.fullBook, false)
  const status = await client.callTool({ name: 'get_index_status', arguments: {} })
  assert.deepEqual(status.structuredContent, {
    chunkCount: 0,
    dim: null,
    embeddingModelId: null,
    ready: false,
    status: 'unknown',
  })
  const search = await client.callTool({ name: 'vector_search_chapter', arguments: { query: 'why' } })
  assert.deepEqual(search.structuredContent, {
    hits: [],
    index: { dim: null, embeddingModelId: null, ready: false },
  })
})
