// A direct streaming chat client of the hosted service: one signed request to
// its OpenAI-compatible chat endpoint, read as server-sent events, reported
// as assistant events. No tools: the assistants use the agent instead.
import { signingSecrets, signRequestInit, type FetchLike } from './clientSignature'
import { normaliseBaseUrl } from './hostedConfig'
import { pickHostedModel } from './hostedModels'
import { redactSecrets } from './redactSecrets'
import { assembleSystemPrompt, buildReaderMessages } from './agent/prompts'
import { readerSystemPrompt } from './agent/readerPrompt'
import type { ReaderAssistantRequest } from './agent/types'
import { EMPTY_ANSWER } from './agent/answerCleanup'

export type ChatKind = 'reader' | 'thought'

export interface ChatMessage {
  role: string
  content: unknown
}

export type AssistantEvent =
  | { type: 'assistant.delta'; delta: string }
  | {
      type: 'assistant.final'
      answerMarkdown: string
      citations: unknown[]
      actions: unknown[]
      keyPoints: unknown[]
      followUps: unknown[]
    }
  | { type: 'assistant.error'; message: string }

export interface ZinthChatOptions {
  baseUrl: string
  aiToken: string
  model?: string
  signal?: AbortSignal
}

export interface ChatRunHandle {
  id: string
  cancel(): void
  done: Promise<void>
}

export interface ZinthChatDeps {
  /** The fingerprint of every signed request (the device id). */
  ensureDeviceId?: () => Promise<string>
  fetch?: FetchLike
  /** The kind's assembled system prompt followed by the request's conversation messages. */
  buildMessages: (kind: ChatKind, request: unknown, sessionId: string) => ChatMessage[] | Promise<ChatMessage[]>
}

/** A stream line longer than this is dropped unread. */
const MAX_LINE_CHARS = 1 << 20

/** Message content as plain text: strings as they are, part lists joined by their texts. */
export function flattenContent(content: unknown): string {
  if (typeof content === 'string') return content
  if (Array.isArray(content)) {
    return content
      .map((part) => (typeof part === 'string' ? part : part && typeof part === 'object' ? String((part as { text?: unknown }).text ?? '') : ''))
      .join('')
  }
  return ''
}

/** The request's own `messages`, when it carries any. */
export function requestMessages(_kind: ChatKind, request: unknown): ChatMessage[] {
  const list = request && typeof request === 'object' ? (request as { messages?: unknown }).messages : null
  return Array.isArray(list) ? (list as ChatMessage[]) : []
}

/** The kind's assembled system prompt and its conversation messages (the thought kind: the request's own). */
export function assistantMessages(kind: ChatKind, request: unknown): ChatMessage[] {
  if (kind !== 'reader') return requestMessages(kind, request)
  const r = request as ReaderAssistantRequest
  const system = assembleSystemPrompt(readerSystemPrompt(), { locale: r.locale, sessionSummary: r.sessionSummary })
  return [{ role: 'system', content: system }, ...buildReaderMessages(r)]
}

function failureText(status: number, body: string): string {
  const text = body.trim()
  const lower = text.toLowerCase()
  if ((status === 401 && !text) || lower.includes('unauthorized') || lower.includes('no auth')) return 'zinth_not_logged_in'
  return text || 'zinth_request_failed'
}

function deltaOf(json: unknown): string {
  const choice = (json as { choices?: unknown[] } | null)?.choices?.[0] as { delta?: { content?: unknown } } | undefined
  return typeof choice?.delta?.content === 'string' ? choice.delta.content : ''
}

function messageOf(json: unknown): string {
  const choice = (json as { choices?: unknown[] } | null)?.choices?.[0] as { message?: { content?: unknown } } | undefined
  return typeof choice?.message?.content === 'string' ? choice.message.content : ''
}

export function createZinthChat(deps: ZinthChatDeps) {
  const doFetch: FetchLike = deps.fetch ?? ((input, init) => fetch(input, init))

  function run(kind: ChatKind, request: unknown, sessionId: string, onEvent: (e: AssistantEvent) => void, options: ZinthChatOptions): ChatRunHandle {
    const controller = new AbortController()
    const outer = options.signal
    const onOuterAbort = () => controller.abort()
    if (outer) {
      if (outer.aborted) controller.abort()
      else outer.addEventListener('abort', onOuterAbort, { once: true })
    }
    const signal = controller.signal

    async function stream(): Promise<string> {
      if (!deps.ensureDeviceId) throw new Error('client_fingerprint_unavailable')
      const messages = (await deps.buildMessages(kind, request, sessionId))
        .map((m) => ({ role: m.role, content: flattenContent(m.content) }))
        .filter((m) => m.content.trim() !== '')
      const url = `${normaliseBaseUrl(options.baseUrl)}/api/v1/ai/chat/completions`
      const init = await signRequestInit(
        url,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${options.aiToken}` },
          body: JSON.stringify({ model: pickHostedModel(options.model, []), messages, stream: true }),
          signal,
        },
        await deps.ensureDeviceId(),
      )
      const res = await doFetch(url, init)
      if (!res.ok) {
        const text = failureText(res.status, await res.text().catch(() => ''))
        throw new Error(redactSecrets(text, [options.aiToken, ...signingSecrets()]))
      }
      if (!res.body) return messageOf(JSON.parse(await res.text()))

      let answer = ''
      let pending = ''
      let finished = false
      const takeLine = (line: string) => {
        const trimmed = line.trim()
        if (!trimmed.startsWith('data:')) return
        const data = trimmed.slice(5).trim()
        if (data === '[DONE]') {
          finished = true
          return
        }
        try {
          const delta = deltaOf(JSON.parse(data))
          if (delta) {
            answer += delta
            onEvent({ type: 'assistant.delta', delta })
          }
        } catch {
          /* an unparsable line is skipped */
        }
      }
      const reader = res.body.getReader()
      const decoder = new TextDecoder()
      try {
        while (!finished) {
          const { value, done } = await reader.read()
          pending += decoder.decode(value ?? new Uint8Array(), { stream: !done })
          let newline = pending.indexOf('\n')
          while (newline >= 0 && !finished) {
            takeLine(pending.slice(0, newline))
            pending = pending.slice(newline + 1)
            newline = pending.indexOf('\n')
          }
          if (pending.length > MAX_LINE_CHARS) pending = ''
          if (done) {
            if (!finished) takeLine(pending)
            break
          }
        }
      } finally {
        if (finished) void reader.cancel().catch(() => undefined)
      }
      return answer
    }

    const done = stream().then(
      (answer) => {
        if (signal.aborted) return
        onEvent({
          type: 'assistant.final',
          answerMarkdown: answer.trim() ? answer : EMPTY_ANSWER,
          citations: [],
          actions: [],
          keyPoints: [],
          followUps: [],
        })
      },
      (err: unknown) => {
        if (signal.aborted) return
        const message = err instanceof Error && err.message ? err.message : 'zinth_chat_failed'
        onEvent({ type: 'assistant.error', message })
      },
    ).finally(() => outer?.removeEventListener('abort', onOuterAbort))

    return { id: crypto.randomUUID(), cancel: () => controller.abort(), done }
  }

  return {
    runReaderAssistant: (request: unknown, sessionId: string, onEvent: (e: AssistantEvent) => void, options: ZinthChatOptions) =>
      run('reader', request, sessionId, onEvent, options),
    runThoughtAssistant: (request: unknown, sessionId: string, onEvent: (e: AssistantEvent) => void, options: ZinthChatOptions) =>
      run('thought', request, sessionId, onEvent, options),
  }
}

export type ZinthChat = ReturnType<typeof createZinthChat>
