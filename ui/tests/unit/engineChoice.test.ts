// The assistants' engine and model choosers: what they show, what a choice
// saves, how the assistant follows the saved engine; and the settings load
// that every chooser and assistant waits for.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it } from 'vitest'
import type { ClaudeCodeSettings } from '../../src/services/settingsRecord'
import { useSettingsStore } from '../../src/shared/settingsStore'
import { choiceOf, chooseEngine, chooseModel, engineOptions, followSavedEngine, modelOptions, shownModel, type ChoiceSettings } from '../../src/assistant/turns/engineChoice'
import { installFakeHost, removeFakeHost } from './fakeHost'

const HOSTED = [{ label: 'chat-a', value: 'chat-a' }, { label: 'chat-b', value: 'chat-b' }]

function fakeSettings(over: Partial<ChoiceSettings> = {}) {
  const saved: unknown[] = []
  const s: ChoiceSettings = {
    ready: true,
    assistantEngine: null,
    assistantModel: null,
    claudeCode: null,
    async setAssistantDefaults(engine, model) {
      saved.push(['defaults', engine, model])
      s.assistantEngine = engine
      s.assistantModel = model
    },
    async setClaudeCode(value: ClaudeCodeSettings | null) {
      saved.push(['claudeCode', value])
      s.claudeCode = value
    },
    ...over,
  }
  const holder = { engine: 'zinth', setEngine: (e: string) => void (holder.engine = e) }
  return { s, saved, holder }
}

describe('engine and model choosers', () => {
  it('signed out on the own endpoint, the hosted choice shows its model and offers no hosted models', () => {
    const t = (key: string) => key
    expect(engineOptions(t, null).map((o) => o.label)).toEqual(['assistant.engine.zinth', 'assistant.engine.codex', 'assistant.engine.claudeCodeCli'])
    expect(engineOptions(t, 'qwen2.5:7b').map((o) => [o.value, o.label])).toEqual([
      ['zinth', 'qwen2.5:7b'], ['codex', 'assistant.engine.codex'], ['claude_code_cli', 'assistant.engine.claudeCodeCli'],
    ])
    expect(modelOptions('zinth', HOSTED, 'qwen2.5:7b')).toEqual([])
    expect(modelOptions('zinth', HOSTED, null)).toEqual(HOSTED)
  })


  it.each([
    ['zinth', 'zinth', ['chat-a', 'chat-b'], 'opus', 'chat-a'],
    ['claude_code', 'claude_code_cli', ['haiku', 'sonnet', 'opus'], 'opus', 'opus'],
    ['claude_code', 'claude_code_cli', ['haiku', 'sonnet', 'opus'], 'gpt-x', 'sonnet'],
    ['codex', 'codex', [], 'opus', ''],
    ['something', 'zinth', ['chat-a', 'chat-b'], 'chat-b', 'chat-b'],
  ])('engine %s shows %s, offers %j and shows saved model %s as %s', (engine, choice, models, saved, shown) => {
    expect(choiceOf(engine)).toBe(choice)
    expect(modelOptions(engine, HOSTED).map((o) => o.value)).toEqual(models)
    expect(shownModel(engine, saved, HOSTED)).toBe(shown)
  })

  it('choosing an engine sets the assistant and saves the defaults; Claude Code keeps its other fields in mode "cli"', async () => {
    const f = fakeSettings({ assistantModel: 'chat-b', claudeCode: { mode: 'api' as never, cliPath: '/opt/claude', thinkingBudget: 'high' } })
    await chooseEngine('claude_code_cli', f.holder, f.s, HOSTED)
    expect(f.holder.engine).toBe('claude_code')
    expect(f.saved).toEqual([
      ['claudeCode', { mode: 'cli', cliPath: '/opt/claude', thinkingBudget: 'high' }],
      ['defaults', 'claude_code', 'sonnet'],
    ])
    f.saved.length = 0
    await chooseEngine('codex', f.holder, f.s, HOSTED)
    await chooseEngine('zinth', f.holder, f.s, HOSTED)
    // Codex saves no model; the hosted engine picks one the service offers (none offered: nothing saved).
    expect(f.saved).toEqual([['defaults', 'codex', null], ['defaults', 'zinth', 'chat-a']])
    f.saved.length = 0
    await chooseEngine('zinth', f.holder, { ...f.s, assistantModel: '' }, [])
    expect(f.saved).toEqual([['defaults', 'zinth', null]])
  })

  it('choosing a model saves it for the current engine, normalised or picked; Codex ignores it', async () => {
    const f = fakeSettings()
    await chooseModel('claude_code', ' opus ', f.s, HOSTED)
    await chooseModel('claude_code', 'gpt-x', f.s, HOSTED)
    await chooseModel('zinth', ' chat-b ', f.s, HOSTED)
    await chooseModel('zinth', 'gone', f.s, HOSTED)
    await chooseModel('codex', 'opus', f.s, HOSTED)
    expect(f.saved).toEqual([
      ['defaults', 'claude_code', 'opus'],
      ['defaults', 'claude_code', 'sonnet'],
      ['defaults', 'zinth', 'chat-b'],
      ['defaults', 'zinth', 'chat-a'],
    ])
  })

  it('the assistant follows the saved engine once the settings are loaded; a saved mode "api" becomes "cli"', () => {
    const f = fakeSettings({ ready: false, assistantEngine: 'codex' })
    followSavedEngine(f.s, f.holder)
    expect(f.holder.engine).toBe('zinth')
    f.s.ready = true
    followSavedEngine(f.s, f.holder)
    expect(f.holder.engine).toBe('codex')
    f.s.assistantEngine = 'claude_code'
    f.s.claudeCode = { mode: 'api' as never, cliPath: '/c' }
    followSavedEngine(f.s, f.holder)
    expect(f.holder.engine).toBe('claude_code')
    expect(f.saved).toEqual([['claudeCode', { mode: 'cli', cliPath: '/c' }]])
    f.s.assistantEngine = 'unknown'
    followSavedEngine(f.s, f.holder)
    expect(f.holder.engine).toBe('zinth')
  })
})

describe('settings load', () => {
  afterEach(removeFakeHost)

  it('a second load while one runs waits for it', async () => {
    const host = installFakeHost()
    setActivePinia(createPinia())
    host.kv.set('tolvan.settings.app', { assistantEngine: 'codex' })
    const settings = useSettingsStore()
    const first = settings.load()
    await settings.load()
    expect([settings.ready, settings.assistantEngine]).toEqual([true, 'codex'])
    await first
  })
})
