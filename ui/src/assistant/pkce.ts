// PKCE (S256) and the state of one sign-in, and the authorisation address
// that carries them.

export type RandomBytes = (n: number) => Uint8Array

export const secureRandomBytes: RandomBytes = (n) => {
  const bytes = new Uint8Array(n)
  globalThis.crypto.getRandomValues(bytes)
  return bytes
}

/** Base64url without padding. */
export function base64Url(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** 64 random bytes: an 86-character verifier. */
export const createCodeVerifier = (random: RandomBytes = secureRandomBytes): string => base64Url(random(64))

/** 16 random bytes: a 22-character state. */
export const createState = (random: RandomBytes = secureRandomBytes): string => base64Url(random(16))

/** The S256 challenge of a verifier: 43 characters. */
export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))
  return base64Url(new Uint8Array(digest))
}

/** The service's authorisation address, its six parameters in the order the service expects. */
export function authorizationUrl(a: {
  baseUrl: string
  clientId: string
  deviceId: string
  redirectUri: string
  challenge: string
  state: string
}): string {
  const query = new URLSearchParams()
  query.append('client_id', a.clientId)
  query.append('device_id', a.deviceId)
  query.append('redirect_uri', a.redirectUri)
  query.append('code_challenge', a.challenge)
  query.append('code_challenge_method', 'S256')
  query.append('state', a.state)
  return `${a.baseUrl}/api/app/auth/authorize?${query.toString()}`
}
