// The chat models the hosted service offers (the keys of its strategy's
// `chat` map) and the choice of one of them.

export interface HostedModelOption {
  label: string
  value: string
}

export type ModelStrategy = Record<string, unknown> & { chat?: unknown }

export function hostedModelOptions(strategy: unknown): HostedModelOption[] {
  const chat = strategy && typeof strategy === 'object' ? (strategy as ModelStrategy).chat : null
  if (!chat || typeof chat !== 'object' || Array.isArray(chat)) return []
  return Object.keys(chat).map((key) => ({ label: key, value: key }))
}

/** The given model when it is offered (or nothing is listed), else the first offered one, else "". */
export function pickHostedModel(model: unknown, options: HostedModelOption[]): string {
  const name = typeof model === 'string' ? model.trim() : ''
  if (name && (options.length === 0 || options.some((o) => o.value === name))) return name
  return options[0]?.value ?? ''
}

/** The strategy's chat map as compared between loads (a missing one counts as an empty object). */
export function chatMapText(strategy: unknown): string {
  const chat = strategy && typeof strategy === 'object' ? (strategy as ModelStrategy).chat : undefined
  return JSON.stringify(chat ?? {})
}

/** The model strategy in a plan answer: its own member, else the one of its `plan` object. */
export function strategyOfPlan(answer: unknown): ModelStrategy | null {
  const pick = (o: unknown): unknown => {
    if (!o || typeof o !== 'object') return undefined
    const r = o as Record<string, unknown>
    return r.modelStrategy ?? r.model_strategy
  }
  const found = pick(answer) ?? pick((answer as Record<string, unknown> | null)?.plan)
  return found && typeof found === 'object' && !Array.isArray(found) ? (found as ModelStrategy) : null
}
