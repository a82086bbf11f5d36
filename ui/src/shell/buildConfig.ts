// Settings fixed when the front end is built; they come from the build
// environment and are empty in a default build.
declare const __ZINTH_BUILD__: { ZINTH_BASE_URL: string }

export const buildConfig = typeof __ZINTH_BUILD__ === 'undefined' ? { ZINTH_BASE_URL: '' } : __ZINTH_BUILD__
