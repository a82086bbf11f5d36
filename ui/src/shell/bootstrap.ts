// Start-up: catalogues, root component, stores and router; the stored language
// and the zoom and shortcut guards follow without holding up the first paint.
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import { provideHostedAccess } from '../services/assistant/hostedAccess'
import { hostedAccessOf, useZinthStore } from '../assistant/zinthStore'
import { services } from '../services'
import { installDevHooks, runtimeMode } from '../services/runtime'
import App from './App.vue'
import { installCatalogues, loadLocale } from '../shared/i18n'
import { createAppRouter } from './router'
import './global.css'

function blockZoom(): void {
  const cancel = (e: Event) => e.preventDefault()
  window.addEventListener('wheel', (e) => e.ctrlKey && e.preventDefault(), { passive: false })
  for (const name of ['gesturestart', 'gesturechange', 'gestureend']) {
    window.addEventListener(name, cancel, { passive: false })
  }
}

function guardDevtoolsShortcut(): void {
  window.addEventListener('keydown', (e) => {
    const key = e.key.toLowerCase()
    const hit = (e.ctrlKey && e.shiftKey && key === 'i') || (e.metaKey && e.altKey && key === 'i')
    if (!hit) return
    e.preventDefault()
    void services.app.openDevtools().catch(() => undefined)
  })
}

export async function bootstrap(): Promise<void> {
  installDevHooks()
  const catalogues = await installCatalogues()
  const app = createApp(App)
  const pinia = createPinia()
  app.use(pinia)
  provideHostedAccess(() => hostedAccessOf(useZinthStore(pinia)))
  app.use(createAppRouter())
  app.use(catalogues)
  app.mount('#app')
  void loadLocale()
  blockZoom()
  if (runtimeMode() === 'desktop') guardDevtoolsShortcut()
}
