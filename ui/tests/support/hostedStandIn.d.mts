// Types of the loopback stand-in for the hosted service (hostedStandIn.mjs).
export declare const CONTENT_POLICY_MESSAGE: string
export declare const SSO_CALLBACK_PATH: string
export declare function vectorFor(text: string, dimension: number): number[]
export declare function expectedSignature(a: {
  secret: string
  method: string
  url: string
  origin: string
  fingerprint: string
  timestamp: number | string
}): string

export type ScriptedStep = {
  status?: number
  body?: unknown
  headers?: Record<string, string>
  malformed?: string
  drop?: boolean
  times?: number
}
export type ScriptedAnswer = 'pass' | ScriptedStep

export declare const answers: {
  pass: 'pass'
  status(status: number, body?: unknown): ScriptedStep
  rateLimited(): ScriptedStep
  serverError(status?: number): ScriptedStep
  contentPolicy(): ScriptedStep
  malformed(kind?: 'not-json' | 'no-data' | 'short' | 'not-list' | 'empty-vector'): ScriptedStep
  drop(): ScriptedStep
}

export interface LoggedRequest {
  method: string
  path: string
  query: string
  headers: Record<string, string | string[] | undefined>
  body: any
  rawBody: string
  signature: { present: boolean; clientId: unknown; fingerprint: unknown; timestamp: unknown; valid: boolean | null }
  at: number
  scripted?: boolean
}

export interface HostedStandIn {
  baseUrl: string
  hostedEmbeddingBase: string
  plainEmbeddingBase: string
  readonly dimension: number
  setDimension(n: number): void
  script(path: string, steps: ScriptedAnswer[]): void
  clearScripts(): void
  blockInputsContaining(text: string): void
  requests(path?: string): LoggedRequest[]
  clearLog(): void
  issueAiToken(scope?: string[]): string
  issueCode(challenge?: string): string
  issueTokens(): { access_token: string; refresh_token: string; token_type: string; expires_in: number }
  revokeTokens(): void
  queueExpiresIn(kind: 'token' | 'refresh' | 'ai', values: number[]): void
  setTokenTtl(seconds: number): void
  setModelStrategy(strategy: unknown, shape?: 'modelStrategy' | 'model_strategy' | 'plan' | 'none'): void
  setChat(handler: ChatHandler | null): void
  counts: Record<'authorize' | 'token' | 'refresh' | 'aiToken' | 'me' | 'plan' | 'logout' | 'chat', number>
  resetCounts(): void
  user: { id: string; email: string }
  close(): Promise<void>
}

export type ChatHandler = (
  req: import('node:http').IncomingMessage,
  res: import('node:http').ServerResponse,
  body: any,
  helpers: { cors: Record<string, string>; send(status: number, body: unknown, extra?: Record<string, string>): void },
) => void | Promise<void>

export declare function startHostedStandIn(options?: {
  dimension?: number
  secret?: string
  origin?: string
  requireSignature?: boolean
  apiKey?: string
  blockInputsContaining?: string[]
  latencyMs?: number
  tokenTtlSec?: number
  email?: string
  chat?: ChatHandler
}): Promise<HostedStandIn>
