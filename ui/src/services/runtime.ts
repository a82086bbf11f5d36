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

// ---- the three hosts ---------------------------------------------------

function needsBackEnd(what: string): never {
  throw new Error(`${what} needs the ${RUNTIME_NAME} desktop runtime`)
}

interface Host extends HostBridge {
  readonly mode: RuntimeMode
  eventsReady(): Promise<void>
}

function desktopHost(bridge: HostBridge): Host {
  return {
    mode: 'desktop',
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    listen: (event, cb) => bridge.listen(event, cb),
    eventsReady: async () => {},
    assetUrl: (absPath) => bridge.assetUrl(absPath),
    openDialog: (opts) => bridge.openDialog(opts),
    openUrl: (url) => bridge.openUrl(url),
    version: () => bridge.version(),
    startDragging: () => bridge.startDragging(),
    onDragDrop: (cb) => bridge.onDragDrop(cb),
  }
}

function openInBrowser(url: string): Promise<void> {
  window.open(url, '_blank', 'noopener,noreferrer')
  return Promise.resolve()
}

const devServerHost: Host = {
  mode: 'devserver',
  invoke: (cmd, args = {}) => devInvoke(cmd, args),
  listen: devListen,
  eventsReady: devEventsOpen,
  assetUrl: (absPath) => devUrl(`/asset/${encodeURIComponent(absPath)}`, true),
  async openDialog() {
    const paths = devHooks().dialogPaths
    return Array.isArray(paths) ? [...paths] : null
  },
  openUrl: openInBrowser,
  async version() {
    const res = await fetch(devUrl('/version', true))
    if (!res.ok) throw new Error(`HTTP ${res.status}`)
    return String(await res.json())
  },
  startDragging: () => {},
  onDragDrop(cb) {
    devHooks()
    dropListeners.add(cb)
    return () => dropListeners.delete(cb)
  },
}

const browserHost: Host = {
  mode: 'browser',
  invoke: async (cmd) => needsBackEnd(`Command "${cmd}"`),
  listen: () => () => {},
  eventsReady: async () => {},
  assetUrl: (absPath) => absPath,
  openDialog: async () => null,
  openUrl: openInBrowser,
  version: async () => needsBackEnd('The version'),
  startDragging: () => {},
  onDragDrop: () => () => {},
}

// The desktop program defines its bridge before any script of the page runs
// and never replaces it, and the dev-server token comes with the page's
// address, so the first choice holds for the page's life. It is made again
// only when the bridge object itself changes (the unit tests' stand-in host).
let chosen: { bridge: HostBridge | null; host: Host } | null = null

function host(): Host {
  const bridge = desktopBridge()
  if (!chosen || chosen.bridge !== bridge) {
    chosen = { bridge, host: bridge ? desktopHost(bridge) : devToken() ? devServerHost : browserHost }
  }
  return chosen.host
}

/** Which host the page talks to: the desktop program, the dev server, or none (a plain browser). */
export function runtimeMode(): RuntimeMode {
  return host().mode
}

/**
 * True when a back end answers commands: in the desktop program, and also
 * under the dev server (the browser tests), which answers the same commands.
 */
export function isDesktopRuntime(): boolean {
  return runtimeMode() !== 'browser'
}

export const runtime = {
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return (await host().invoke(cmd, args)) as T
  },

  listen(event: string, cb: (payload: unknown) => void): () => void {
    return host().listen(event, cb)
  },

  /**
   * Resolves once back-end events reach the page's listeners: at once in the
   * desktop program; in dev-server mode when the event stream is open. Await
   * it after `listen` and before a command whose events must not be missed.
   */
  async eventsReady(): Promise<void> {
    return host().eventsReady()
  },

  /** URL under which the page may load a local file of the library (books and covers). */
  assetUrl(absPath: string): string {
    return host().assetUrl(absPath)
  },

  async openDialog(opts: OpenDialogOptions): Promise<string[] | null> {
    return host().openDialog(opts)
  },

  async openUrl(url: string): Promise<void> {
    return host().openUrl(url)
  },

  async version(): Promise<string> {
    return host().version()
  },

  startDragging(): void {
    host().startDragging()
  },

  /** Native file drag-and-drop with native paths; only where the host provides it. */
  onDragDrop(cb: (e: DragDropEvent) => void): () => void {
    return host().onDragDrop(cb)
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
