// One hosted-engine run: the AI SDK's tool loop against an OpenAI-compatible
// chat endpoint, with the kind's local tools executed in the page. The SDK and
// the tools load on the first run.
import type { EndpointSettings } from '../../settingsRecord'
import { signingSecrets, type FetchLike } from '../clientSignature'
import { headerSecrets, redactSecrets } from '../redactSecrets'
import type { ToolMap } from '../tools/toolTypes'
import { endpointFailure } from './endpointFailure'
import { cleanAnswerText, EMPTY_ANSWER } from './answerCleanup'
import { assembleSystemPrompt } from './prompts'
import { reasoningEchoFetch, type ReasoningEchoMemory } from './reasoningEcho'
import { coalescingFetch } from './sseCoalesce'
import { toolCallMarkup } from './toolCallMarkup'
import { toolPurpose } from './toolPurposes'
import { newRunId, type AssistantEventHandler, type HistoryMessage, type RunHandle } from './types'

export interface AgentRunOptions {
  baseUrl?: string
  apiKey?: string
  model?: string
  vectorEndpoint?: EndpointSettings | null
  requireClientSignature?: boolean
  signal?: AbortSignal
}

export interface AgentRunDeps {
  fetch: FetchLike | null
  signedFetch: FetchLike | null
  defaultBaseUrl: string
  track(name: string, payload: Record<string, unknown>): void
  /** What each endpoint answered about sent-back reasoning, kept across runs. */
  reasoningEcho?: ReasoningEchoMemory
}

export interface AgentKindSetup {
  kind: 'reader' | 'thought'
  agentId: string
  systemPrompt: string
  locale: string
  sessionSummary: string
  messages: HistoryMessage[]
  /** Needs an embedding endpoint before it starts (the reader). */
  needsVectorEndpoint: boolean
  /** Trimmed tool error codes. */
  toolCodes: string[]
  createTools(endpoint: EndpointSettings | null): Promise<{ tools: ToolMap; citations(): unknown[] }>
}

const DSML_WINDOW = 2048
const MAX_STEPS = 30
/** Tool calls one model answer may ask for, and a whole run. */
export const MAX_CALLS_PER_STEP = 32
export const MAX_CALLS_PER_RUN = 120
const FIRST_STEP_MESSAGES = 12

const trim = (v: unknown) => (typeof v === 'string' ? v.trim() : '')

export function chatBase(base: string): string {
  let b = base.trim()
  if (b.endsWith('/')) b = b.slice(0, -1)
  if (b.endsWith('/chat/completions')) b = b.slice(0, -'/chat/completions'.length)
  return b
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  const m = (err as { message?: unknown } | null)?.message
  return typeof m === 'string' ? m : String(err)
}

/** Reads a stream to its end with its reader: engines without async-iterable streams read it too. */
async function eachPart<T>(stream: ReadableStream<T>, onPart: (part: T) => boolean | void): Promise<void> {
  const reader = stream.getReader()
  try {
    for (;;) {
      const { done, value } = await reader.read()
      if (done) return
      if (onPart(value) === false) return
    }
  } finally {
    try {
      reader.releaseLock()
    } catch {
      /* a pending read keeps the lock; the abort ends it */
    }
  }
}

export function startAgentRun(setup: AgentKindSetup, emit: AssistantEventHandler, options: AgentRunOptions, deps: AgentRunDeps): RunHandle {
  const controller = new AbortController()
  const signal = controller.signal
  if (options.signal) {
    if (options.signal.aborted) controller.abort(options.signal.reason)
    else options.signal.addEventListener('abort', () => controller.abort(options.signal?.reason), { once: true })
  }
  const started = Date.now()
  // Error texts may echo what was sent (a proxy repeating the Authorization
  // header): the run's keys are cut out before a text is shown, stored or recorded.
  const vectorKeys = options.vectorEndpoint ? [options.vectorEndpoint.apiKey, ...headerSecrets(options.vectorEndpoint.headers)] : []
  const secrets: unknown[] = [trim(options.apiKey), ...vectorKeys]
  const redact = (message: string) => redactSecrets(message, [...secrets, ...signingSecrets()])
  const prefix = setup.kind === 'reader' ? 'reader' : 'thought'
  const track = (name: string, payload: Record<string, unknown>) => {
    try {
      deps.track(name, payload)
    } catch {
      /* recording never disturbs the run */
    }
  }

  // The chat address the run asks, named when it does not answer or answers "not found".
  let address = ''
  const failureText = (err: unknown) => endpointFailure(err, address) ?? errorText(err)

  async function run(): Promise<void> {
    const base = trim(options.baseUrl) || trim(deps.defaultBaseUrl)
    address = chatBase(base)
    const model = trim(options.model)
    if (!base || !model) return emit({ type: 'assistant.error', message: 'ai_endpoint_not_configured' })
    const vector = options.vectorEndpoint ?? null
    if (setup.needsVectorEndpoint && (!vector || !trim(vector.baseUrl) || !trim(vector.model))) {
      return emit({ type: 'assistant.error', message: 'vector_endpoint_not_configured' })
    }
    if (options.requireClientSignature && !deps.signedFetch) {
      return emit({ type: 'assistant.error', message: 'client_signature_unavailable' })
    }
    // The SDK's own warnings would go to the console; the run reports through its events only.
    ;(globalThis as { AI_SDK_LOG_WARNINGS?: unknown }).AI_SDK_LOG_WARNINGS = false
    const [{ streamText, stepCountIs, tool: sdkTool, zodSchema }, { createOpenAICompatible }, made] = await Promise.all([
      import('ai'),
      import('@ai-sdk/openai-compatible'),
      setup.createTools(vector),
    ])
    const key = trim(options.apiKey)
    const chosenFetch = (options.requireClientSignature ? deps.signedFetch : deps.fetch) ?? ((url, init) => fetch(url, init))
    const fetchFn = coalescingFetch(reasoningEchoFetch(chosenFetch, deps.reasoningEcho ?? new Map(), chatBase(base)))
    const provider = createOpenAICompatible({
      name: 'tolvan-openai-compatible',
      baseURL: chatBase(base),
      ...(key ? { apiKey: key } : {}),
      fetch: fetchFn as typeof fetch,
    })
    // Each schema is wrapped once for the run: the wrapper turns it into JSON Schema on first use and
    // keeps it, where a bare schema would be converted again at every step.
    const tools = Object.fromEntries(
      Object.entries(made.tools).map(([name, t]) => [
        name,
        sdkTool({ description: t.description, inputSchema: zodSchema(t.inputSchema as never), execute: (input: unknown) => t.execute(input) }),
      ]),
    )
    const system = () => assembleSystemPrompt(setup.systemPrompt, { locale: setup.locale, sessionSummary: setup.sessionSummary })
    const result = streamText({
      model: provider.chatModel(model),
      system: setup.systemPrompt,
      messages: setup.messages,
      tools,
      stopWhen: stepCountIs(MAX_STEPS),
      abortSignal: signal,
      prepareStep: ({ stepNumber, messages }) =>
        stepNumber === 0 ? { system: system(), messages: messages.slice(-FIRST_STEP_MESSAGES) } : { system: system() },
      // Failures reach the user as events; nothing of the request goes to the console.
      onError: () => undefined,
    })

    let text = ''
    let window = ''
    let failed = false
    let stepCalls = 0
    let runCalls = 0
    const callStarts = new Map<string, number>()
    const callCounts = new Map<string, number>()
    const since = (id: string) => {
      const at = callStarts.get(id)
      return at === undefined ? undefined : Date.now() - at
    }
    const fail = (raw: string) => {
      failed = true
      const message = redact(raw)
      track(`${prefix}_ai_error`, { message })
      emit({ type: 'assistant.error', message })
    }

    await eachPart(result.fullStream as ReadableStream<Record<string, unknown>>, (part) => {
      if (signal.aborted) return false
      switch (part.type) {
        case 'text-delta': {
          const delta = String(part.text ?? '')
          if (!delta) return
          text += delta
          window = (window + delta).slice(-DSML_WINDOW)
          const markup = toolCallMarkup(window)
          if (markup) {
            fail(markup)
            controller.abort()
            return false
          }
          emit({ type: 'assistant.delta', delta })
          return
        }
        case 'start-step':
          stepCalls = 0
          return
        case 'tool-call': {
          if (++stepCalls > MAX_CALLS_PER_STEP || ++runCalls > MAX_CALLS_PER_RUN) {
            fail('tool_call_limit_exceeded')
            controller.abort()
            return false
          }
          const callId = String(part.toolCallId)
          const tool = String(part.toolName)
          const args = part.input && typeof part.input === 'object' ? (part.input as Record<string, unknown>) : {}
          const index = callCounts.get(tool) ?? 0
          callCounts.set(tool, index + 1)
          callStarts.set(callId, Date.now())
          emit({ type: 'assistant.tool_call', call: { callId, tool, args, index, purpose: toolPurpose(setup.kind, tool, args, setup.locale) } })
          return
        }
        case 'tool-result': {
          const callId = String(part.toolCallId)
          emit({
            type: 'assistant.tool_result',
            result: { callId, tool: String(part.toolName), ok: true, durationMs: since(callId), result: part.output },
          })
          return
        }
        case 'tool-error': {
          const callId = String(part.toolCallId)
          const tool = String(part.toolName)
          let message = redact(errorText(part.error))
          if (setup.toolCodes.includes(message.trim())) message = message.trim()
          track(`${prefix}_ai_tool_error`, { tool, message })
          emit({ type: 'assistant.tool_result', result: { callId, tool, ok: false, durationMs: since(callId), error: message } })
          return
        }
        case 'error': {
          if (signal.aborted) return false
          fail(failureText(part.error))
          return false
        }
        default:
          return
      }
    })
    if (signal.aborted && !failed) throw signal.reason ?? new DOMException('Aborted', 'AbortError')
    if (failed) return
    const answerMarkdown = cleanAnswerText(text) || EMPTY_ANSWER
    const citations = made.citations()
    track(`${prefix}_ai_final`, { citations: citations.length, actions: 0, duration_ms: Date.now() - started })
    emit({ type: 'assistant.final', answerMarkdown, citations, actions: [], keyPoints: [], followUps: [] })
  }

  const done = run().catch((err: unknown) => {
    if (signal.aborted) throw err
    const message = redact(failureText(err))
    track(`${prefix}_ai_error`, { message })
    emit({ type: 'assistant.error', message })
  })
  return {
    id: newRunId(),
    cancel: () => controller.abort(),
    done,
  }
}
