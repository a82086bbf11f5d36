// The assistants' engine and model choosers: what they offer and show, what a
// choice saves in the settings, and how the open assistant follows the saved
// engine.
import type { ClaudeCodeSettings } from '../../services/settingsRecord'
import { pickHostedModel, type HostedModelOption } from '../../services/assistant/hostedModels'
import { CLAUDE_MODELS, normalizeClaudeModel, normalizeEngine, type EngineId } from '../reader/engines'

export type EngineChoice = 'zinth' | 'codex' | 'claude_code_cli'

/** The engine chooser's options, in their order, with their catalogue keys. */
export const ENGINE_CHOICES: { value: EngineChoice; labelKey: string }[] = [
  { value: 'zinth', labelKey: 'assistant.engine.zinth' },
  { value: 'codex', labelKey: 'assistant.engine.codex' },
  { value: 'claude_code_cli', labelKey: 'assistant.engine.claudeCodeCli' },
]

export interface EngineHolder {
  engine: string
  setEngine(engine: string): void
}

export interface ChoiceSettings {
  ready: boolean
  assistantEngine: string | null
  assistantModel: string | null
  claudeCode: ClaudeCodeSettings | null
  setAssistantDefaults(engine: string | null, model: string | null): Promise<void>
  setClaudeCode(value: ClaudeCodeSettings | null): Promise<void>
}

/** What the engine chooser shows for the assistant's engine. */
export function choiceOf(engine: string): EngineChoice {
  const e = normalizeEngine(engine)
  return e === 'claude_code' ? 'claude_code_cli' : e
}

/**
 * The engine chooser's options with their labels. Signed out, the hosted choice runs on the user's own
 * endpoint (`ownModel`, when one is set) and is labelled with that endpoint's model.
 */
export function engineOptions(t: (key: string) => string, ownModel: string | null): { value: EngineChoice; label: string }[] {
  return ENGINE_CHOICES.map((c) => ({ value: c.value, label: c.value === 'zinth' && ownModel ? ownModel : t(c.labelKey) }))
}

/** The model chooser's options; none (no chooser) for Codex, nor for the hosted choice on the own endpoint. */
export function modelOptions(engine: string, hosted: HostedModelOption[], ownModel: string | null = null): HostedModelOption[] {
  const e = normalizeEngine(engine)
  if (e === 'claude_code') return CLAUDE_MODELS
  if (e === 'zinth') return ownModel ? [] : hosted
  return []
}

/** The saved model as the model chooser shows it. */
export function shownModel(engine: string, saved: string | null, hosted: HostedModelOption[]): string {
  const e = normalizeEngine(engine)
  if (e === 'claude_code') return normalizeClaudeModel(saved)
  if (e === 'zinth') return pickHostedModel(saved, hosted)
  return ''
}

/** Chooses an engine: the assistant takes it and it becomes the default of new conversations. */
export async function chooseEngine(choice: EngineChoice, holder: EngineHolder, settings: ChoiceSettings, hosted: HostedModelOption[]): Promise<void> {
  if (choice === 'codex') {
    holder.setEngine('codex')
    await settings.setAssistantDefaults('codex', null)
  } else if (choice === 'claude_code_cli') {
    holder.setEngine('claude_code')
    await settings.setClaudeCode({ ...(settings.claudeCode ?? {}), mode: 'cli' })
    await settings.setAssistantDefaults('claude_code', normalizeClaudeModel(settings.assistantModel))
  } else {
    holder.setEngine('zinth')
    await settings.setAssistantDefaults('zinth', pickHostedModel(settings.assistantModel, hosted) || null)
  }
}

/** Chooses a model for the assistant's engine (Codex has none to choose). */
export async function chooseModel(engine: string, model: string, settings: ChoiceSettings, hosted: HostedModelOption[]): Promise<void> {
  const e = normalizeEngine(engine)
  const m = model.trim()
  if (e === 'claude_code') await settings.setAssistantDefaults('claude_code', normalizeClaudeModel(m))
  else if (e === 'zinth') await settings.setAssistantDefaults('zinth', pickHostedModel(m, hosted) || null)
}

/**
 * The assistant follows the saved engine (anything unknown counts as the
 * hosted one); under Claude Code a mode "api" left by older versions becomes
 * "cli".
 */
export function followSavedEngine(settings: ChoiceSettings, holder: EngineHolder): void {
  if (!settings.ready) return
  const wanted: EngineId = normalizeEngine(settings.assistantEngine)
  if (wanted !== holder.engine) holder.setEngine(wanted)
  if (wanted === 'claude_code' && (settings.claudeCode?.mode as string | undefined) === 'api') {
    void settings.setClaudeCode({ ...settings.claudeCode, mode: 'cli' })
  }
}
