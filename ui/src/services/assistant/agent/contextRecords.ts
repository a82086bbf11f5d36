// The context records handed to the tool servers: the scope and the embedding
// endpoint they may use, with credentials for a hosted endpoint.
import type { EndpointSettings } from '../../settingsRecord'
import { buildConfig } from '../../buildConfig'
import type { ReaderScope, ThoughtScope } from './types'

const HOSTED_MARK = '/api/v1/ai'

export interface ClientSignatureConfig {
  clientId?: string
  clientSecret: string
  clientOrigin?: string
  signatureUrl?: string
  fingerprint: string
}

export interface VectorEndpointSettings extends EndpointSettings {
  baseUrl: string
  model: string
  apiKey?: string
  requireClientSignature: boolean
  clientSignature?: ClientSignatureConfig
}

export interface ContextDeps {
  ensureAiToken(serviceBase: string, scope: string[]): Promise<string>
  ensureDeviceId(): Promise<string>
  config?: { APP_CLIENT_ID: string; APP_CLIENT_SECRET: string; APP_CLIENT_ORIGIN: string; APP_CLIENT_SIGNATURE_URL: string }
}

const trim = (v: unknown) => (typeof v === 'string' ? v.trim() : '')

/** True when an endpoint record has a non-blank base and model. */
export const endpointConfigured = (e: EndpointSettings | null | undefined): e is EndpointSettings =>
  !!e && trim(e.baseUrl) !== '' && trim(e.model) !== ''

export async function buildContextVectorEndpoint(endpoint: EndpointSettings, deps: ContextDeps): Promise<VectorEndpointSettings> {
  let base = trim(endpoint.baseUrl)
  if (base.endsWith('/')) base = base.slice(0, -1)
  const key = trim(endpoint.apiKey)
  const hosted = !key && base.includes(HOSTED_MARK)
  let apiKey: string | undefined = key || undefined
  if (hosted) {
    try {
      apiKey = await deps.ensureAiToken(base.slice(0, base.indexOf(HOSTED_MARK)), ['embedding'])
    } catch {
      apiKey = undefined
    }
  }
  const required = endpoint.requireClientSignature === true || hosted
  const record: VectorEndpointSettings = { ...endpoint, baseUrl: base, model: String(endpoint.model), requireClientSignature: required }
  delete record.apiKey
  delete record.clientSignature
  if (apiKey) record.apiKey = apiKey
  if (required) {
    const config = deps.config ?? buildConfig
    let fingerprint = ''
    try {
      fingerprint = trim(await deps.ensureDeviceId())
    } catch {
      fingerprint = ''
    }
    const secret = trim(config.APP_CLIENT_SECRET)
    if (fingerprint && secret) {
      const sig: ClientSignatureConfig = { clientSecret: secret, fingerprint }
      if (trim(config.APP_CLIENT_ID)) sig.clientId = trim(config.APP_CLIENT_ID)
      if (trim(config.APP_CLIENT_ORIGIN)) sig.clientOrigin = trim(config.APP_CLIENT_ORIGIN)
      if (trim(config.APP_CLIENT_SIGNATURE_URL)) sig.signatureUrl = trim(config.APP_CLIENT_SIGNATURE_URL)
      record.clientSignature = sig
    }
  }
  return record
}

function withoutAbsent<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T
}

export async function readerContextPayload(
  scope: ReaderScope,
  endpoint: EndpointSettings | null | undefined,
  deps: ContextDeps,
): Promise<{ scope: ReaderScope; vectorEndpoint: VectorEndpointSettings | null }> {
  return {
    scope: withoutAbsent(scope),
    vectorEndpoint: endpointConfigured(endpoint) ? await buildContextVectorEndpoint(endpoint, deps) : null,
  }
}

export async function thoughtContextPayload(
  scope: ThoughtScope,
  endpoint: EndpointSettings | null | undefined,
  deps: ContextDeps,
): Promise<{ scope: ThoughtScope; vectorEndpoint: VectorEndpointSettings | null }> {
  return {
    scope: withoutAbsent(scope),
    vectorEndpoint: endpointConfigured(endpoint) ? await buildContextVectorEndpoint(endpoint, deps) : null,
  }
}
