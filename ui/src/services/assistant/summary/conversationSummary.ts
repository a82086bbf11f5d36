// Titles and summaries of assistant conversations: one structured-object
// request each to a chat model. The AI SDK and the schemas load on first use.
import type { FetchLike } from '../clientSignature'
import { chatBase } from '../agent/agentRun'

export interface SummaryLlm {
  baseUrl: string
  apiKey?: string
  model: string
  requireClientSignature?: boolean
}

export interface CompressionTurn {
  turnId: string
  user: string
  assistant: string
}

export interface CompressionResult {
  summary: string
  prefs: string[]
  events: string[]
  tasks: string[]
}

export interface SummaryDeps {
  fetch: FetchLike | null
  signedFetch: FetchLike | null
}

const TITLE_SYSTEM = [
  'You generate short chat session titles for a personal reading app.',
  'Rules:',
  '- Output MUST be valid JSON matching the schema.',
  '- Title should be short, specific, and user-facing.',
  '- Prefer <= 16 Chinese characters or <= 48 English characters.',
  '- Do NOT include surrounding quotes.',
].join('\n')

const COMPRESS_SYSTEM = [
  'You are a memory compressor for a personal reading app.',
  "Goal: produce a compact 'session summary' and extract durable memories.",
  'Output MUST be valid JSON matching the schema.',
  '',
  'Rules:',
  '- summary: <= 1400 chars, bullet-friendly, captures ongoing context, constraints, decisions, and open questions.',
  '- prefs/events/tasks: each item <= 120 chars; prefer durable, user-stated facts.',
  '- Do NOT include sensitive personal data unless the user explicitly provided it and it is essential.',
].join('\n')

const trim = (v: unknown) => (typeof v === 'string' ? v.trim() : '')
const collapse = (v: string) => v.replace(/\s+/g, ' ').trim()

/** Keeps the first n characters and "…" when the text is longer. */
function clip(text: string, n: number): string {
  const chars = Array.from(text)
  return chars.length > n ? `${chars.slice(0, n).join('')}…` : text
}

export function titlePrompt(kind: string, message: string): string {
  return [`AgentKind: ${kind}`, '', 'UserFirstMessage:', message, '', 'Return JSON: {"title": "..."}'].join('\n')
}

export function compressionPrompt(kind: string, previousSummary: string, turns: CompressionTurn[]): string {
  const transcript = turns
    .map((t, i) => [`[Turn ${i + 1}]`, `User: ${trim(t.user)}`, `Assistant: ${trim(t.assistant)}`].join('\n'))
    .join('\n\n')
  return [
    `AgentKind: ${kind}`,
    '',
    'PreviousSummary (may be empty):',
    trim(previousSummary) || '(none)',
    '',
    'NewTranscriptToCompress:',
    transcript || '(none)',
    '',
    'Return JSON with keys: summary, prefs, events, tasks.',
  ].join('\n')
}

export function titleFromAnswer(answer: unknown): string {
  const raw = answer && typeof answer === 'object' ? (answer as { title?: unknown }).title : undefined
  return clip(collapse(typeof raw === 'string' ? raw : ''), 48)
}

function itemList(v: unknown): string[] {
  if (!Array.isArray(v)) return []
  return v
    .filter((x): x is string => typeof x === 'string')
    .map((x) => clip(collapse(x), 120))
    .filter((x) => x !== '')
    .slice(0, 6)
}

export function compressionFromAnswer(answer: unknown): CompressionResult {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>
  return {
    summary: clip(trim(a.summary), 1400),
    prefs: itemList(a.prefs),
    events: itemList(a.events),
    tasks: itemList(a.tasks),
  }
}

export function createConversationSummary(deps: SummaryDeps) {
  async function generate(llm: SummaryLlm, request: {
    schema: 'title' | 'compression'
    system: string
    prompt: string
    maxOutputTokens: number
  }): Promise<unknown> {
    const base = trim(llm?.baseUrl)
    const model = trim(llm?.model)
    if (!base || !model) throw new Error('ai_endpoint_not_configured')
    if (llm.requireClientSignature && !deps.signedFetch) throw new Error('client_signature_unavailable')
    // The SDK's own warnings would go to the console; failures reach the caller.
    ;(globalThis as { AI_SDK_LOG_WARNINGS?: unknown }).AI_SDK_LOG_WARNINGS = false
    const [{ generateObject }, { createOpenAICompatible }, { z }] = await Promise.all([
      import('ai'),
      import('@ai-sdk/openai-compatible'),
      import('zod'),
    ])
    const key = trim(llm.apiKey)
    const fetchFn = llm.requireClientSignature ? deps.signedFetch : deps.fetch
    const provider = createOpenAICompatible({
      name: 'tolvan-openai-compatible',
      baseURL: chatBase(base),
      ...(key ? { apiKey: key } : {}),
      ...(fetchFn ? { fetch: fetchFn as typeof fetch } : {}),
      // Sends the schema with its name and description instead of a bare JSON mode.
      supportsStructuredOutputs: true,
    })
    const schema =
      request.schema === 'title'
        ? { schema: z.object({ title: z.string() }), schemaName: 'ConversationTitle', schemaDescription: 'Short chat session title.' }
        : {
            schema: z.object({
              summary: z.string(),
              prefs: z.array(z.string()).optional(),
              events: z.array(z.string()).optional(),
              tasks: z.array(z.string()).optional(),
            }),
            schemaName: 'ConversationCompression',
            schemaDescription: 'Compressed session summary + extracted durable memories.',
          }
    const result = await generateObject({
      model: provider.chatModel(model),
      ...(schema as { schema: ReturnType<typeof z.object>; schemaName: string; schemaDescription: string }),
      system: request.system,
      prompt: request.prompt,
      temperature: 0.2,
      maxOutputTokens: request.maxOutputTokens,
    })
    return result.object
  }

  return {
    async suggestTitle(a: { kind: string; llm: SummaryLlm; firstUserMessage: string }): Promise<string> {
      const message = trim(a.firstUserMessage)
      if (!message) return ''
      const answer = await generate(a.llm, { schema: 'title', system: TITLE_SYSTEM, prompt: titlePrompt(a.kind, message), maxOutputTokens: 120 })
      return titleFromAnswer(answer)
    },
    async compress(a: { kind: string; llm: SummaryLlm; previousSummary: string; newTurns: CompressionTurn[] }): Promise<CompressionResult> {
      const answer = await generate(a.llm, {
        schema: 'compression',
        system: COMPRESS_SYSTEM,
        prompt: compressionPrompt(a.kind, a.previousSummary, a.newTurns),
        maxOutputTokens: 900,
      })
      return compressionFromAnswer(answer)
    },
  }
}

export type ConversationSummaryService = ReturnType<typeof createConversationSummary>
