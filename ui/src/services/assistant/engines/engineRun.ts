// One run on a coding-agent engine: the back end starts the agent through its
// bridge and forwards the agent's assistant lines as events named after the
// run. The run id is chosen here so that the listener exists before the start;
// Claude Code's calls of local tools are answered from the page; the bridge
// run is stopped at the end of every run.
import { cleanAnswerText } from '../agent/answerCleanup'
import type { AssistantEvent, AssistantEventHandler, RunHandle } from '../agent/types'
import type { ToolMap } from '../tools/toolTypes'
import type { EvidenceStore } from '../tools/evidence'
import { enginePurpose } from './enginePurposes'
import { SERVER_PREFIX, startAnswerRunId, type AgentKind } from './enginePayload'
import { collectEvidence } from './engineEvidence'

export type CodingEngine = 'claude_code' | 'codex'

export interface EngineHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, cb: (payload: unknown) => void): () => void
  /** Settles once events reach the listeners (the dev server's stream is open). */
  eventsReady?(): Promise<void>
  newRunId(): string
}

export interface EngineRunSetup {
  engine: CodingEngine
  kind: AgentKind
  locale: string
  evidence: EvidenceStore
  /** Builds the start payload text (may fetch credentials for the context record). */
  payload(): Promise<string>
  /** Claude Code only: the page's read-only tools for calls without the MCP prefix. */
  localTools?(): Promise<ToolMap>
  citations(): unknown[]
}

const COMMANDS: Record<CodingEngine, { start: string; stop: string; event: string }> = {
  claude_code: { start: 'claude_code_bridge_start', stop: 'claude_code_bridge_stop', event: 'claude-code://' },
  codex: { start: 'codex_acp_bridge_start', stop: 'codex_acp_bridge_stop', event: 'codex-acp://' },
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  const m = (err as { message?: unknown } | null)?.message
  return typeof m === 'string' ? m : String(err)
}

/** The error event of a failed start, listen or wait. */
export function launchError(engine: CodingEngine, err: unknown): string {
  if (engine === 'claude_code') return 'claude_code_cli_launch_failed'
  const text = errorText(err)
  if (text.includes('codex_login_required')) return 'codex_login_required'
  // The back end found no adapter program to start.
  if (text.includes('codex_sidecar_missing')) return 'codex_adapter_not_installed'
  return 'codex_acp_launch_failed'
}

/** Runs one local tool call; the answer the agent gets back. */
export async function answerLocalCall(
  tools: ToolMap,
  name: string,
  args: unknown,
): Promise<{ ok: true; result: unknown } | { ok: false; error: string }> {
  const tool = Object.prototype.hasOwnProperty.call(tools, name) ? tools[name] : undefined
  if (!tool) return { ok: false, error: 'unknown_tool' }
  try {
    const parsed = tool.inputSchema.safeParse(args ?? {})
    if (!parsed.success) return { ok: false, error: parsed.error.message || 'tool_error' }
    return { ok: true, result: await tool.execute(parsed.data) }
  } catch (err) {
    return { ok: false, error: errorText(err) || 'tool_error' }
  }
}

/** The tool-result message for `claude_code_bridge_send`, members in their fixed order. */
export function toolResultMessage(callId: string, outcome: { ok: boolean; result?: unknown; error?: string }): string {
  const m: Record<string, unknown> = { type: 'tool_result', callId, ok: outcome.ok }
  if (outcome.result !== undefined) m.result = outcome.result
  if (outcome.error !== undefined) m.error = outcome.error
  return JSON.stringify(m)
}

export function startEngineRun(setup: EngineRunSetup, emit: AssistantEventHandler, host: EngineHost): RunHandle {
  const cmd = COMMANDS[setup.engine]
  const prefix = SERVER_PREFIX[setup.kind]
  const chosenId = host.newRunId()
  let bridgeId: string | null = null
  let cancelled = false
  let ended = false
  let endWait: () => void = () => undefined
  const waitEnd = new Promise<void>((resolve) => (endWait = resolve))
  // The page's tools load on the first call that needs them, never before the start.
  let tools: Promise<ToolMap> | null = null
  // Lines may arrive before the start command answers; a tool answer waits for the run's id.
  let knowId: (id: string | null) => void = () => undefined
  const runIdKnown = new Promise<string | null>((resolve) => (knowId = resolve))
  let queue: Promise<void> = Promise.resolve()

  const end = () => {
    ended = true
    endWait()
  }
  const pass = (event: AssistantEvent) => {
    try {
      emit(event)
    } catch {
      /* a failing handler never ends the run */
    }
  }

  async function handleCall(call: Record<string, unknown>): Promise<void> {
    const tool = typeof call.tool === 'string' ? call.tool : ''
    const short = tool.startsWith(prefix) ? tool.slice(prefix.length) : tool
    const purpose = enginePurpose(setup.kind, short, call.args, setup.locale)
    if (purpose !== undefined) call.purpose = purpose
    else delete call.purpose
    pass({ type: 'assistant.tool_call', call: call as never })
    if (tool.startsWith('mcp__') || setup.engine !== 'claude_code') return
    tools ??= setup.localTools ? setup.localTools() : Promise.resolve({})
    const outcome = await answerLocalCall(await tools.catch(() => ({})), tool, call.args)
    const callId = typeof call.callId === 'string' ? call.callId : String(call.callId ?? '')
    const runId = await runIdKnown
    if (!runId || ended) return
    await host.invoke('claude_code_bridge_send', { runId, message: toolResultMessage(callId, outcome) })
  }

  async function handle(payload: unknown): Promise<void> {
    if (ended) return
    const p = (payload && typeof payload === 'object' ? payload : {}) as { done?: unknown; line?: unknown }
    if (p.done === true) return end()
    const line = typeof p.line === 'string' ? p.line : ''
    if (!line.trim()) return
    let msg: Record<string, unknown>
    try {
      const v: unknown = JSON.parse(line)
      if (!v || typeof v !== 'object' || Array.isArray(v)) return
      msg = v as Record<string, unknown>
    } catch {
      return
    }
    switch (msg.type) {
      case 'assistant.tool_call': {
        const call = msg.call && typeof msg.call === 'object' ? (msg.call as Record<string, unknown>) : {}
        return handleCall({ ...call })
      }
      case 'assistant.tool_result': {
        pass(msg as AssistantEvent)
        const r = msg.result as Record<string, unknown> | undefined
        if (r && typeof r.tool === 'string' && r.tool.startsWith(prefix)) collectEvidence(setup.kind, setup.evidence, r.result)
        return
      }
      case 'assistant.final': {
        const final = { ...msg } as Record<string, unknown>
        if (typeof final.answerMarkdown === 'string') final.answerMarkdown = cleanAnswerText(final.answerMarkdown)
        final.citations = setup.citations()
        pass(final as AssistantEvent)
        return end()
      }
      case 'assistant.error':
        pass(msg as AssistantEvent)
        return end()
      default:
        pass(msg as AssistantEvent)
    }
  }

  const onEvent = (payload: unknown) => {
    queue = queue.then(() => handle(payload)).catch(() => undefined)
  }

  async function run(): Promise<void> {
    let unlisten: (() => void) | null = null
    try {
      const payload = await setup.payload()
      if (cancelled) return
      unlisten = host.listen(cmd.event + chosenId, onEvent)
      if (host.eventsReady) await host.eventsReady()
      if (cancelled) return
      const answer = await host.invoke(cmd.start, { payload, runId: chosenId })
      const id = startAnswerRunId(answer)
      if (!id) throw new Error('bridge_start_failed')
      bridgeId = id
      knowId(id)
      if (id !== chosenId) {
        // A back end that picks its own ids: listen under that one from now on.
        unlisten()
        unlisten = host.listen(cmd.event + id, onEvent)
      }
      if (cancelled) return
      await waitEnd
    } catch (err) {
      if (!cancelled) pass({ type: 'assistant.error', message: launchError(setup.engine, err) })
    } finally {
      knowId(null)
      ended = true
      if (bridgeId) await host.invoke(cmd.stop, { runId: bridgeId }).catch(() => undefined)
      unlisten?.()
    }
  }

  const done = run()
  return {
    id: chosenId,
    cancel() {
      cancelled = true
      end()
    },
    done,
  }
}
