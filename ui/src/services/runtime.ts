// The one place that reaches the host. Inside the desktop program the shell
// injects `window.__ZINTH__`; in browser tests the page talks to the
// development server over HTTP with the token it was opened with; in a plain
// browser there is no back end and the services use their fallbacks.

export type DragDropEvent = { type: 'enter' | 'over' | 'drop' | 'leave'; paths: string[] }
export type DialogFilter = { name: string; extensions: string[] }
export type OpenDialogOptions = { multiple?: boolean; directory?: boolean; filters?: DialogFilter[] }

interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, cb: (payload: unknown) => void): () => void
  assetUrl(absPath: string): string
  openDialog(opts: OpenDialogOptions): Promise<string[] | null>
  openUrl(url: string): Promise<void>
  version(): Promise<string>
  startDragging(): void
  onDragDrop(cb: (e: DragDropEvent) => void): () => void
}

interface DevHooks {
  dialogPaths?: string[] | null
  drop: (paths: string[]) => void
}

type HostWindow = Window & { __ZINTH__?: HostBridge; __ZINTH_DEV__?: DevHooks }

export type RuntimeMode = 'desktop' | 'devserver' | 'browser'

const TOKEN_KEY = 'zinth.devserver.token'

function hostWindow(): HostWindow | null {
  return typeof window === 'undefined' ? null : (window as HostWindow)
}

function desktopBridge(): HostBridge | null {
  const w = hostWindow()
  return w && w.__ZINTH__ ? w.__ZINTH__ : null
}

function readSessionToken(): string | null {
  try {
    return window.sessionStorage.getItem(TOKEN_KEY)
  } catch {
    return null
  }
}

let cachedToken: string | null = null

/** The dev-server token: from the page address first (kept for reloads), else from the session. */
export function devToken(): string | null {
  const w = hostWindow()
  if (!w) return null
  if (cachedToken) return cachedToken
  const fromUrl = new URLSearchParams(w.location.search).get('token')
  if (fromUrl) {
    try {
      w.sessionStorage.setItem(TOKEN_KEY, fromUrl)
    } catch {
      /* session storage unavailable: the address still carries it */
    }
    cachedToken = fromUrl
    return fromUrl
  }
  cachedToken = readSessionToken()
  return cachedToken
}

/** Checked at every call: the page may be opened in any of the three settings. */
export function runtimeMode(): RuntimeMode {
  if (desktopBridge()) return 'desktop'
  if (devToken()) return 'devserver'
  return 'browser'
}

/** True when a back end answers commands (the desktop program, or the dev server). */
export function isDesktopRuntime(): boolean {
  return runtimeMode() !== 'browser'
}

export const RUNTIME_NAME = 'zinth'

// ---- dev server -------------------------------------------------------

function devUrl(path: string, withToken = false): string {
  const token = devToken() ?? ''
  const base = `${window.location.origin}${path}`
  return withToken ? `${base}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}` : base
}

async function devInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const res = await fetch(devUrl(`/ipc/${encodeURIComponent(cmd)}`), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Zinth-Token': devToken() ?? '' },
    body: JSON.stringify(args),
  })
  const text = await res.text()
  if (res.ok) return text === '' ? null : JSON.parse(text)
  let message = text
  try {
    const body = JSON.parse(text) as { error?: unknown }
    if (typeof body?.error === 'string') message = body.error
  } catch {
    /* not JSON: keep the raw text */
  }
  throw message || `HTTP ${res.status}`
}

let devEvents: EventSource | null = null

function devEventSource(): EventSource {
  if (!devEvents) devEvents = new EventSource(devUrl('/events', true))
  return devEvents
}

/** Resolves once the dev server's event stream is open: events sent before that never reach the page. */
function devEventsOpen(): Promise<void> {
  const source = devEventSource()
  if (source.readyState === EventSource.OPEN) return Promise.resolve()
  return new Promise((resolve, reject) => {
    const done = () => {
      source.removeEventListener('open', onOpen)
      source.removeEventListener('error', onError)
    }
    const onOpen = () => {
      done()
      resolve()
    }
    // The source retries by itself after an error; only a closed one gives up.
    const onError = () => {
      if (source.readyState !== EventSource.CLOSED) return
      done()
      reject(new Error('event_stream_closed'))
    }
    source.addEventListener('open', onOpen)
    source.addEventListener('error', onError)
  })
}

function devListen(event: string, cb: (payload: unknown) => void): () => void {
  const source = devEventSource()
  const handler = (e: MessageEvent) => {
    try {
      cb(JSON.parse(String(e.data)))
    } catch {
      cb(e.data)
    }
  }
  source.addEventListener(event, handler as EventListener)
  return () => source.removeEventListener(event, handler as EventListener)
}

const dropListeners = new Set<(e: DragDropEvent) => void>()

function devHooks(): DevHooks {
  const w = hostWindow() as HostWindow
  if (!w.__ZINTH_DEV__) {
    w.__ZINTH_DEV__ = {
      dialogPaths: null,
      drop(paths: string[]) {
        const event: DragDropEvent = { type: 'drop', paths: [...paths] }
        for (const cb of [...dropListeners]) cb(event)
      },
    }
  }
  return w.__ZINTH_DEV__
}

// ---- the adapter ------------------------------------------------------

function needsBackEnd(what: string): never {
  throw new Error(`${what} needs the ${RUNTIME_NAME} desktop runtime`)
}

export const runtime = {
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const bridge = desktopBridge()
    if (bridge) return (await bridge.invoke(cmd, args)) as T
    if (devToken()) return (await devInvoke(cmd, args)) as T
    return needsBackEnd(`Command "${cmd}"`)
  },

  listen(event: string, cb: (payload: unknown) => void): () => void {
    const bridge = desktopBridge()
    if (bridge) return bridge.listen(event, cb)
    if (devToken()) return devListen(event, cb)
    return () => {}
  },

  /**
   * Resolves once back-end events reach the page's listeners: at once in the
   * desktop program; in dev-server mode when the event stream is open. Await
   * it after `listen` and before a command whose events must not be missed.
   */
  async eventsReady(): Promise<void> {
    if (desktopBridge()) return
    if (devToken()) return devEventsOpen()
  },

  /** URL under which the page may load a local file of the library (books and covers). */
  assetUrl(absPath: string): string {
    const bridge = desktopBridge()
    if (bridge) return bridge.assetUrl(absPath)
    if (devToken()) return devUrl(`/asset/${encodeURIComponent(absPath)}`, true)
    return absPath
  },

  async openDialog(opts: OpenDialogOptions): Promise<string[] | null> {
    const bridge = desktopBridge()
    if (bridge) return bridge.openDialog(opts)
    if (devToken()) {
      const paths = devHooks().dialogPaths
      return Array.isArray(paths) ? [...paths] : null
    }
    return null
  },

  async openUrl(url: string): Promise<void> {
    const bridge = desktopBridge()
    if (bridge) return bridge.openUrl(url)
    window.open(url, '_blank', 'noopener,noreferrer')
  },

  async version(): Promise<string> {
    const bridge = desktopBridge()
    if (bridge) return bridge.version()
    if (devToken()) {
      const res = await fetch(devUrl('/version', true))
      if (!res.ok) throw new Error(`HTTP ${res.status}`)
      return String(await res.json())
    }
    return needsBackEnd('The version')
  },

  startDragging(): void {
    desktopBridge()?.startDragging()
  },

  /** Native file drag-and-drop with native paths; only where the host provides it. */
  onDragDrop(cb: (e: DragDropEvent) => void): () => void {
    const bridge = desktopBridge()
    if (bridge) return bridge.onDragDrop(cb)
    if (devToken()) {
      devHooks()
      dropListeners.add(cb)
      return () => dropListeners.delete(cb)
    }
    return () => {}
  },

  /** Whether native drag-and-drop events (with paths) reach the page. */
  hasNativeDragDrop(): boolean {
    return runtimeMode() !== 'browser'
  },
}

/** Installs the dev-server test hooks as soon as the page loads in dev-server mode. */
export function installDevHooks(): void {
  if (runtimeMode() === 'devserver') devHooks()
}
