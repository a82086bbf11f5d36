import { afterEach, describe, expect, it, vi } from 'vitest'

// An event source that opens when the test says so.
class FakeEventSource extends EventTarget {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSED = 2
  static made: FakeEventSource[] = []
  readyState = FakeEventSource.CONNECTING
  constructor(readonly url: string) {
    super()
    FakeEventSource.made.push(this)
  }
  open() {
    this.readyState = FakeEventSource.OPEN
    this.dispatchEvent(new Event('open'))
  }
  send(name: string, data: unknown) {
    this.dispatchEvent(new MessageEvent(name, { data: JSON.stringify(data) }))
  }
}

describe('dev-server event stream', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    window.sessionStorage.clear()
    FakeEventSource.made = []
  })

  it('is ready only once the stream is open, and one stream serves every listener', async () => {
    vi.stubGlobal('EventSource', FakeEventSource)
    window.sessionStorage.setItem('zinth.devserver.token', 'tok')
    vi.resetModules()
    const { runtime } = await import('../../src/services/runtime')
    const got: unknown[] = []
    const off = runtime.listen('claude-code://r1', (p) => got.push(p))
    let ready = false
    const waiting = runtime.eventsReady().then(() => {
      ready = true
    })
    await Promise.resolve()
    expect(ready).toBe(false)
    const source = FakeEventSource.made[0]
    expect(source.url).toContain('/events?token=tok')
    source.open()
    await waiting
    expect(ready).toBe(true)
    await runtime.eventsReady()
    source.send('claude-code://r1', { line: 'x' })
    off()
    source.send('claude-code://r1', { done: true })
    expect(got).toEqual([{ line: 'x' }])
    expect(FakeEventSource.made).toHaveLength(1)
  })

  it('fails when the stream is closed for good', async () => {
    vi.stubGlobal('EventSource', FakeEventSource)
    window.sessionStorage.setItem('zinth.devserver.token', 'tok')
    vi.resetModules()
    const { runtime } = await import('../../src/services/runtime')
    const waiting = runtime.eventsReady()
    const source = FakeEventSource.made[0]
    source.readyState = FakeEventSource.CLOSED
    source.dispatchEvent(new Event('error'))
    await expect(waiting).rejects.toThrow('event_stream_closed')
  })
})
