// Types of the quirk-playing OpenAI-compatible stand-in (endpointModes.mjs).
export declare const STAND_IN_KEY: string
export declare const EMBED_DIMENSION: number
export declare const CHAT_MODES: Record<string, unknown>
export declare const EMBED_MODES: Record<string, unknown>
export interface ModeRequest {
  mode: string
  path: string
  body: { messages?: { role: string; content?: unknown; reasoning_content?: unknown; reasoning?: unknown }[]; input?: string[] } | null
  status: number
}
export declare function startEndpointModes(): Promise<{
  base(mode: string): string
  setCurrent(mode: string): void
  requests(mode: string): ModeRequest[]
  close(): Promise<void>
}>
