// The yardstick of the assistant benchmarks: the app's own tool loop (the same
// agent run, prompt, tools and Markdown renderer) with no framework around it.
// A run's events go straight into the page: a note shows its first line, a
// tool step is one row, the answer is rendered at the end; opening a stored
// session fetches it from the same back end and draws every turn.
import { startAgentRun } from '../../src/services/assistant/agent/agentRun'
import { buildReaderMessages } from '../../src/services/assistant/agent/prompts'
import { readerSystemPrompt } from '../../src/services/assistant/agent/readerPrompt'
import { createEvidenceStore, readerCitations } from '../../src/services/assistant/tools/evidence'
import { createReaderTools } from '../../src/services/assistant/tools/readerTools'
import { renderMarkdownFragment } from '../../src/shared/markdown/renderMarkdown'

const list = document.getElementById('list')
const NOTE_LINE = 50
const token = new URLSearchParams(location.search).get('token') ?? ''

function el(tag, className, text) {
  const e = document.createElement(tag)
  if (className) e.className = className
  if (text !== undefined) e.textContent = text
  return e
}

const answerNodes = (markdown) => renderMarkdownFragment(markdown, 'Thinking')

async function invoke(cmd, args) {
  const res = await fetch(`/ipc/${cmd}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Zinth-Token': token },
    body: JSON.stringify(args),
  })
  return res.json()
}

// The end of the list is kept in view, one scroll a frame at most.
let scrollFrame = 0
function followEnd() {
  if (scrollFrame) return
  scrollFrame = requestAnimationFrame(() => {
    scrollFrame = 0
    list.lastElementChild?.scrollIntoView({ block: 'end' })
  })
}

/** One question: streams the answer into one text node, tool steps as rows; resolves with the answer. */
window.sdkAsk = async ({ baseUrl, model, question }) => {
  const turn = el('div', 'turn')
  turn.append(el('div', 'question', question))
  const log = el('div', 'log')
  const answer = el('div', 'answer')
  answer.dataset.testid = 'sdk-answer'
  turn.append(log, answer)
  list.append(turn)
  const request = {
    scope: { bookId: 'sdk-book', chapterKey: 'c1.xhtml', chapterTitle: 'Chapter One', fullBook: false },
    question,
    mode: 'custom',
    locale: 'en-US',
    sessionSummary: '',
    history: [],
  }
  const unused = () => Promise.reject(new Error('not in the SDK page'))
  const toolDeps = new Proxy({}, { get: () => unused })
  // A note shows its first line while it streams, as the app's work log does.
  let note = null
  let noteText = ''
  let text = ''
  const on = (event) => {
    if (event.type === 'assistant.delta') {
      if (!note) {
        note = document.createTextNode('')
        noteText = ''
        const row = el('div', 'step')
        row.dataset.stepType = 'note'
        row.append(note)
        log.append(row)
      }
      if (noteText.length < NOTE_LINE) {
        noteText += event.delta
        note.data = noteText.replace(/\s+/g, ' ').trim().slice(0, NOTE_LINE)
      }
    } else if (event.type === 'assistant.tool_call') {
      note = null
      const row = el('div', 'step', event.call.purpose || event.call.tool)
      row.dataset.callId = event.call.callId
      log.append(row)
    } else if (event.type === 'assistant.tool_result') {
      log.querySelector(`[data-call-id="${event.result.callId}"]`)?.append(event.result.ok ? ' ✓' : ' ✗')
    } else if (event.type === 'assistant.final') {
      text = event.answerMarkdown
    } else if (event.type === 'assistant.error') {
      text = event.message
    }
    followEnd()
  }
  const run = startAgentRun(
    {
      kind: 'reader',
      agentId: 'tolvan-reader-agent',
      systemPrompt: readerSystemPrompt(),
      locale: request.locale,
      sessionSummary: '',
      messages: buildReaderMessages(request),
      needsVectorEndpoint: false,
      toolCodes: [],
      async createTools(endpoint) {
        const evidence = createEvidenceStore('hit_')
        return { tools: createReaderTools(request, endpoint, evidence, Infinity, toolDeps), citations: () => readerCitations(evidence, 'sdk-book') }
      },
    },
    on,
    { baseUrl, model },
    { fetch: (input, init) => fetch(input, init), signedFetch: null, defaultBaseUrl: '', track: () => undefined },
  )
  await run.done
  answer.append(answerNodes(text))
  return text
}

/** Opens a stored session: its turns drawn, the answers rendered; resolves once painted. */
window.sdkOpen = async (sessionId) => {
  const started = performance.now()
  const { turns } = await invoke('ai_chat_get_session', { args: { sessionId } })
  list.replaceChildren()
  for (const { payload } of turns) {
    const t = payload.turn
    const turn = el('div', 'turn')
    turn.dataset.testid = 'sdk-turn'
    turn.append(el('div', 'question', t.question))
    turn.append(el('div', 'meta', new Date(t.createdAt).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })))
    const work = el('details')
    work.append(el('summary', '', `${t.timeline.length} steps`))
    turn.append(work)
    const answer = el('div', 'answer')
    answer.append(answerNodes(t.assistant.answerMarkdown))
    turn.append(answer)
    list.append(turn)
  }
  list.lastElementChild?.scrollIntoView({ block: 'end' })
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  return performance.now() - started
}
