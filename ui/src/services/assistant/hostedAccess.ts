// What the assistants need of the hosted service's sign-in state. The account
// store registers itself here; until it does, nobody is signed in.
import type { HostedModelOption } from './hostedModels'

export interface HostedAccess {
  load(): Promise<void>
  isLoggedIn(): boolean
  /** The service base, trimmed, without a trailing "/". */
  apiBaseUrl(): string
  /** The chat models the service offers (its model strategy's keys, in order). */
  modelOptions(): HostedModelOption[]
  getAiToken(scopes: string[]): Promise<string>
  logout(reason: string): Promise<void>
}

const signedOut: HostedAccess = {
  load: async () => undefined,
  isLoggedIn: () => false,
  apiBaseUrl: () => '',
  modelOptions: () => [],
  getAiToken: () => Promise.reject(new Error('zinth_not_logged_in')),
  logout: async () => undefined,
}

let provider: () => HostedAccess = () => signedOut

export function provideHostedAccess(get: () => HostedAccess): void {
  provider = get
}

export function hostedAccess(): HostedAccess {
  return provider()
}
