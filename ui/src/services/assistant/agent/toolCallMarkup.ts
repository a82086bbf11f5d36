// Models whose server does not turn their tool calls into the chat format's
// `tool_calls` write them into the answer text instead: DeepSeek's DSML
// markup, or the Hermes/Qwen `<tool_call>{"name": …}</tool_call>` and Gemma
// `<|tool_call>` forms of a server started without a matching tool parser.
// No tool can run then; the run ends with an error that says so.

const HERMES = /<tool_call>\s*\{/
const GEMMA = '<|tool_call>'

/** The error code for tool-call markup in the last stretch of streamed text, or null. */
export function toolCallMarkup(window: string): string | null {
  const lower = window.toLowerCase()
  if (lower.includes('dsml') && lower.includes('function_calls')) return 'tool_call_format_unsupported'
  if (HERMES.test(lower) || lower.includes(GEMMA)) return 'tool_call_text_unsupported'
  return null
}
