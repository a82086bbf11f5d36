// Settings fixed when the front end is built; they come from the build
// environment and are empty in a default build.
export interface BuildConfig {
  ZINTH_BASE_URL: string
  ZINTH_SSO_REDIRECT_URI: string
  AI_API_BASE: string
  APP_CLIENT_ID: string
  APP_CLIENT_SECRET: string
  APP_CLIENT_ORIGIN: string
  APP_CLIENT_SIGNATURE_URL: string
}

declare const __ZINTH_BUILD__: Partial<BuildConfig>

const EMPTY: BuildConfig = {
  ZINTH_BASE_URL: '',
  ZINTH_SSO_REDIRECT_URI: '',
  AI_API_BASE: '',
  APP_CLIENT_ID: '',
  APP_CLIENT_SECRET: '',
  APP_CLIENT_ORIGIN: '',
  APP_CLIENT_SIGNATURE_URL: '',
}

export const buildConfig: BuildConfig =
  typeof __ZINTH_BUILD__ === 'undefined' ? EMPTY : { ...EMPTY, ...__ZINTH_BUILD__ }
