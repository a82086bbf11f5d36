// The reader assistant on the two coding-agent engines, against the real back
// end and the agents' stand-ins in a folder of their own: on Claude Code the
// agent's calls of a local reading tool and of "Read" are answered through the
// bridge (the scope, and "unknown_tool"), the answer shows, and the session is
// titled by the chat endpoint in the history; on Codex the adapter's message
// chunks and tool call stream into a turn; a Codex that asks for a login shows
// what to do. The engine and model choosers switch the engine and the Claude
// model, and the thought assistant compacts a long conversation under Codex.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { createChatScript } from '../support/chatStandIn.mjs'
import { startHostedStandIn } from '../support/hostedStandIn.mjs'
import { makeAgentFolder } from './support/agentFolder.mjs'
import { readerEpub } from './support/books.mjs'
import { launchBrowser, newPage } from './support/browser.mjs'
import { makeDataDir, startDevserver } from './support/devserver.mjs'

const update = (u) => ({ jsonrpc: '2.0', method: 'session/update', params: { sessionId: 'session-1', update: u } })

describe('reader assistant on coding agents', () => {
  let folder, server, standIn, chat, browser, page, errors, dataDir, bookId

  const turns = () => page.locator('[data-testid="assistant-turn"]')
  const settings = (value) => server.invoke('app_kv_set', { key: 'tolvan.settings.app', value })
  async function ask(text) {
    await page.locator('[data-testid="reader-assistant-input"]').fill(text)
    await page.keyboard.press('Enter')
  }
  async function openPanel() {
    await page.goto(server.pageUrl.replace('#/', `#/reader/${bookId}`))
    await page.locator('[data-testid="reader-page-badge"]').waitFor({ timeout: 60000 }).catch(async (err) => {
      throw new Error(`${err.message}\nurl: ${page.url()}\npage: ${(await page.locator('body').innerText()).slice(0, 800)}\npage errors: ${JSON.stringify(errors)}\nserver: ${server.stderr().slice(-2000)}`)
    })
    await page.locator('[data-testid="reader-toggle-right"]').click()
    await page.locator('[data-testid="reader-assistant"]').waitFor()
  }
  const answerOf = (n) => turns().nth(n).locator('[data-testid="assistant-answer"]')
  async function choose(testid, label) {
    await page.locator(`[data-testid="${testid}"]`).click()
    await page.locator('.n-base-select-option', { hasText: label }).click()
  }
  async function waitForSettings(ok) {
    for (;;) {
      const s = await server.invoke('app_kv_get', { key: 'tolvan.settings.app' })
      if (ok(s ?? {})) return s
      await new Promise((r) => setTimeout(r, 50))
    }
  }

  before(async () => {
    folder = makeAgentFolder()
    chat = createChatScript()
    standIn = await startHostedStandIn({ dimension: 16, chat: chat.handler })
    dataDir = makeDataDir()
    server = await startDevserver(dataDir, { program: folder.devserverPath })
    const epubPath = path.join(dataDir, 'reader.epub')
    fs.writeFileSync(epubPath, readerEpub())
    await server.invoke('library_import_books', { paths: [epubPath] })
    bookId = (await server.invoke('library_list_books', {}))[0].id
    browser = await launchBrowser()
    ;({ page, errors } = await newPage(browser.context))
    page.on('console', (m) => process.env.ENGINES_TEST_LOG && console.log('console:', m.type(), m.text()))
  })

  after(async () => {
    await browser?.close()
    await server?.stop()
    await standIn?.close()
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true })
    folder?.remove()
  })

  // Notes when the page shows the first line of the next run: the work log shows streamed lines while the
  // run goes on and closes once the answer is there, so the moment is caught as it happens.
  async function watchFirstLine(turnIndex) {
    await page.evaluate((n) => {
      const list = document.querySelector('[data-testid="reader-assistant-turns"]')
      const w = window
      w.__firstLine = null
      w.__asked = null
      const onKey = (e) => {
        if (e.key === 'Enter') w.__asked = performance.now()
      }
      document.addEventListener('keydown', onKey, { capture: true, once: true })
      const observer = new MutationObserver(() => {
        const turn = list.querySelectorAll('[data-testid="assistant-turn"]')[n]
        if (!turn?.querySelector('[data-step-type="note"]')) return
        w.__firstLine = performance.now()
        observer.disconnect()
      })
      observer.observe(list, { childList: true, subtree: true })
    }, turnIndex)
  }
  const firstLineMs = () => page.evaluate(() => (window.__firstLine === null ? null : Math.round(window.__firstLine - window.__asked)))

  it('answers Claude Code tool calls, streams Codex into a turn and shows a Codex login request', async (t) => {
    // 1. Claude Code: a delta, a local tool, "Read", then the final answer.
    await settings({ assistantEngine: 'claude_code', aiEndpoint: { baseUrl: `${standIn.baseUrl}/v1`, model: 'own-model' } })
    folder.claudeScript([
      { type: 'assistant.delta', delta: 'Looking' },
      { type: 'assistant.tool_call', call: { callId: 'c1', tool: 'get_reader_state', args: {} } },
      { type: 'assistant.tool_call', call: { callId: 'c2', tool: 'Read', args: { file_path: '/etc/hostname' } } },
      { type: 'assistant.final', answerMarkdown: '[PLAN] done\nThe ferry ran **twice** a day.' },
    ])
    // The title answer comes late; the run does not wait for it.
    chat.setObjectDelay(2000)
    // The question is asked as soon as the panel shows, while the panel may still be starting its session.
    await openPanel()
    await watchFirstLine(0)
    await ask('How often did the ferry run?')
    await answerOf(0).getByText('twice').waitFor().catch(async (err) => {
      throw new Error(`${err.message}\npanel: ${await page.locator('[data-testid="reader-assistant"]').innerText()}\nagent got: ${folder.received().join('\n')}`)
    })
    const first = await firstLineMs()
    assert.notEqual(first, null, 'the streamed line showed in the work log')
    t.diagnostic(`claude: question to first agent line on screen ${first} ms (title answer delayed 2000 ms)`)
    assert.doesNotMatch(await answerOf(0).innerText(), /\[PLAN\]/)
    const lines = folder.received().map((l) => JSON.parse(l))
    assert.equal(lines[0].type, 'start')
    assert.deepEqual(lines[0].allowedTools.length, 4)
    assert.deepEqual(lines[0].tolvanReaderMcp.scope.bookId, bookId)
    const answers = lines.filter((l) => l.type === 'tool_result')
    assert.deepEqual(answers.map((a) => [a.callId, a.ok, a.error ?? null]), [['c1', true, null], ['c2', false, 'unknown_tool']])
    assert.equal(answers[0].result.bookId, bookId)
    // The title from the chat endpoint reaches the history.
    while (chat.objectRequests.length === 0) await new Promise((r) => setTimeout(r, 50))
    assert.equal(chat.objectRequests[0].body.response_format.json_schema.name, 'ConversationTitle')
    await page.locator('[data-testid="reader-assistant-history"]').click()
    await page.locator('[data-testid="assistant-history-row"]', { hasText: 'Titled: How often' }).waitFor()
    await page.locator('[data-testid="reader-assistant-history"]').click()

    // The model chooser offers the Claude models; the choice reaches the next start line and the settings.
    assert.equal(await page.locator('[data-testid="reader-assistant-engine"]').innerText(), 'Claude Code CLI')
    await choose('reader-assistant-model', 'Opus')
    await waitForSettings((s) => s.assistantModel === 'opus')
    folder.clearReceived()
    // Without a title job, the same measure for comparison.
    await watchFirstLine(1)
    await ask('And how often on Sundays?')
    await answerOf(1).getByText('twice').waitFor()
    t.diagnostic(`claude: question to first agent line on screen ${await firstLineMs()} ms (no title job)`)
    assert.equal(JSON.parse(folder.received()[0]).model, 'opus')

    // 2. Codex: message chunks and a tool call with its update stream into a new session's turn.

    folder.codexScript({
      'session/prompt': {
        before: [
          update({ sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'Checking the ' } }),
          update({ sessionUpdate: 'tool_call', toolCallId: 't1', title: 'tolvan_reader.get_reader_state', rawInput: {} }),
          update({ sessionUpdate: 'tool_call_update', toolCallId: 't1', status: 'completed', rawOutput: { bookId } }),
          update({ sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'book: it ran **daily**.' } }),
        ],
        reply: { result: { stopReason: 'end_turn' } },
      },
    })
    // The engine chooser: Codex (no model to choose), saved as the default of new conversations.
    await choose('reader-assistant-engine', 'Codex')
    await waitForSettings((s) => s.assistantEngine === 'codex')
    assert.equal(await page.locator('[data-testid="reader-assistant-model"]').count(), 0)
    await page.locator('[data-testid="reader-assistant-new"]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 0)
    await ask('And Codex?')
    await answerOf(0).getByText('daily').waitFor()
    assert.match(await answerOf(0).innerText(), /Checking the book/)
    const step = turns().nth(0).locator('[data-step-type="tool"]')
    await turns().nth(0).locator('[data-testid="assistant-work-log"] summary').click()
    assert.match(await step.innerText(), /Confirm current book|确认当前书籍/)

    // 3. Codex wants a login: the error bar says what to do.
    folder.codexScript({ 'session/new': { error: { code: -32000, message: 'Authentication required' } } })
    await ask('Once more')
    await page.locator('[data-testid="reader-assistant-error"]').waitFor()
    assert.match(await page.locator('[data-testid="reader-assistant-error"]').innerText(), /codex login/)
    assert.equal(await turns().nth(1).getAttribute('data-turn-status'), 'error')

    // 4. The thought assistant compacts under Codex with the chat endpoint: a conversation of 10 answered
    // turns folds the 4 before the last 6 into its summary before the 11th question is sent, once; the
    // 12th question sends that summary again without a new compression.
    folder.codexScript({
      'session/prompt': {
        before: [update({ sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'Noted that.' } })],
        reply: { result: { stopReason: 'end_turn' } },
      },
    })
    const long = await server.invoke('ai_chat_create_session', { args: { kind: 'thought', title: 'A long talk', engine: 'codex' } })
    for (let i = 1; i <= 10; i++) {
      const turn = {
        id: `turn-${i}`, createdAt: 1_700_000_000_000 + i, question: `Question ${i}`, task: 'overview', references: [],
        assistant: { answerMarkdown: `Answer ${i}`, citations: [], actions: [], keyPoints: [], followUps: [] },
        timeline: [], status: 'done', error: null,
      }
      await server.invoke('ai_chat_upsert_turn', { args: { sessionId: long.id, turnId: turn.id, createdAt: turn.createdAt, payload: { v: 1, kind: 'thought', turn } } })
    }
    const compressions = () => chat.objectRequests.filter((r) => r.body.response_format.json_schema.name === 'ConversationCompression')
    const prompts = () => folder.received().map((l) => JSON.parse(l)).filter((m) => m.method === 'session/prompt').map((m) => JSON.stringify(m.params.prompt))
    async function askThought(text, n) {
      await page.locator('[data-testid="thought-assistant-input"]').fill(text)
      await page.keyboard.press('Enter')
      await turns().nth(n).locator('[data-testid="assistant-answer"]').getByText('Noted that').waitFor()
    }
    await page.goto(server.pageUrl.replace('#/', '#/chat'))
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="assistant-turn"]').length === 10)
    assert.equal(await page.locator('[data-testid="thought-assistant-engine"]').innerText(), 'Codex')
    folder.clearReceived()
    await askThought('Eleventh question', 10)
    assert.equal(compressions().length, 1)
    const transcript = compressions()[0].body.messages.at(-1).content
    assert.match(transcript, /\[Turn 4\]\nUser: Question 4\nAssistant: Answer 4/)
    assert.doesNotMatch(transcript, /\[Turn 5\]/)
    assert.match(prompts().at(-1), /Session Summary \(compressed\)\\nSummary of 4 turns/)
    await askThought('Twelfth question', 11)
    assert.equal(compressions().length, 1)
    assert.match(prompts().at(-1), /Summary of 4 turns/)
    const stored = await server.invoke('ai_chat_get_session', { args: { sessionId: long.id } })
    assert.deepEqual([stored.session.summary, stored.session.lastCompactedTurnId], ['Summary of 4 turns', 'turn-4'])

    assert.deepEqual(errors, [])
  })
})
