// Some llama.cpp versions and proxies send a tool call's `function.arguments`
// as a JSON object instead of the JSON text the chat format has there; the
// SDK's schema check would end the run on it.

/** Turns object-shaped arguments of a chunk or completion into their JSON text, in place; whether any changed. */
export function argumentsAsText(value: unknown): boolean {
  let changed = false
  const choices = (value as { choices?: unknown } | null)?.choices
  if (!Array.isArray(choices)) return false
  for (const choice of choices) {
    const c = choice as { delta?: { tool_calls?: unknown }; message?: { tool_calls?: unknown } } | null
    const calls = c?.delta?.tool_calls ?? c?.message?.tool_calls
    if (!Array.isArray(calls)) continue
    for (const call of calls) {
      const fn = (call as { function?: Record<string, unknown> } | null)?.function
      if (fn && fn.arguments !== null && typeof fn.arguments === 'object') {
        fn.arguments = JSON.stringify(fn.arguments)
        changed = true
      }
    }
  }
  return changed
}

