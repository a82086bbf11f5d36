import { availableParallelism } from 'node:os'
import { fileURLToPath } from 'node:url'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'
import { pdfjsAssets } from './scripts/pdfjs-assets.mjs'
import { pdfjsLimits } from './scripts/pdfjs-limits.mjs'

// The built page gets its message catalogues compiled at build time and the
// message library without its compiler; the tests and the dev server compile
// messages as they are first used.
const catalogues = fileURLToPath(new URL('./src/shared/locales/*.ts', import.meta.url))

export default defineConfig(({ command, mode }) => {
  const built = command === 'build' && mode !== 'test'
  return {
    plugins: [
      vue(),
      pdfjsAssets(),
      ...(built
        ? [
            VueI18nPlugin({
              include: [catalogues],
              runtimeOnly: true,
              compositionOnly: true,
              fullInstall: true,
              dropMessageCompiler: true,
              // The texts are shown as text, as they were before.
              strictMessage: false,
              escapeHtml: false,
            }),
          ]
        : []),
    ],
    // The PDF renderer's worker is bundled from its source with our limits.
    worker: { format: 'es', plugins: () => [pdfjsLimits()] },
    base: './',
    resolve: {
      alias: [
        // The diagram library's parser deep-imports two files of the JSON-RPC
        // package it was built against (8.x, nested under the language server);
        // the hoisted copy of a newer major version no longer exposes them.
        {
          find: /^vscode-jsonrpc\/lib\/common\/(events|cancellation)\.js$/,
          replacement: fileURLToPath(
            new URL('./node_modules/vscode-languageserver/node_modules/vscode-jsonrpc/lib/common/$1.js', import.meta.url),
          ),
        },
      ],
    },
    define: {
      // Build settings come from the build environment; a default build has none.
      // The client secret is a build input only: never committed, absent by default.
      __ZINTH_BUILD__: JSON.stringify({
        ZINTH_BASE_URL: process.env.ZINTH_BASE_URL ?? '',
        ZINTH_SSO_REDIRECT_URI: process.env.ZINTH_SSO_REDIRECT_URI ?? '',
        AI_API_BASE: process.env.AI_API_BASE ?? '',
        APP_CLIENT_ID: process.env.APP_CLIENT_ID ?? '',
        APP_CLIENT_SECRET: process.env.APP_CLIENT_SECRET ?? '',
        APP_CLIENT_ORIGIN: process.env.APP_CLIENT_ORIGIN ?? '',
        APP_CLIENT_SIGNATURE_URL: process.env.APP_CLIENT_SIGNATURE_URL ?? '',
      }),
      __VUE_I18N_FULL_INSTALL__: true,
      __VUE_I18N_LEGACY_API__: false,
      __INTLIFY_PROD_DEVTOOLS__: false,
      __INTLIFY_JIT_COMPILATION__: true,
      __INTLIFY_DROP_MESSAGE_COMPILER__: built,
      __VUE_OPTIONS_API__: true,
      __VUE_PROD_DEVTOOLS__: false,
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
    },
    server: { port: 1420, strictPort: true, host: '127.0.0.1' },
    build: {
      target: 'es2022',
      outDir: 'dist',
      emptyOutDir: true,
      chunkSizeWarningLimit: 1200,
    },
    test: {
      environment: 'happy-dom',
      include: ['tests/unit/**/*.test.ts'],
      // Tests wait for events; these limits only end a test that hangs. The
      // machines running them are shared and loaded, so a slow but healthy
      // test (a loopback service starting, a store loading) must not fail.
      testTimeout: 30_000,
      hookTimeout: 30_000,
      // A worker per core: the default leaves one core to the main process,
      // which on a two-core machine runs the files one at a time.
      maxWorkers: availableParallelism(),
      minWorkers: 1,
    },
  }
})
