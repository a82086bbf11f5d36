// Appends gathered and written together when the page is idle, paced so that
// writing takes at most a small share of the time: a write that took d ms
// lets the next one start no sooner than `share` × d ms after it ended
// (never more than `maxGapMs`). Each append's promise settles when the write
// that holds it has ended; writes run one at a time, in order.

export interface PacedAppends<T> {
  push(item: T): Promise<void>
  /** Writes what is gathered now and settles when every write so far has ended. */
  flush(): Promise<void>
}

interface Batch<T> {
  items: T[]
  done: Promise<void>
  resolve(): void
  reject(err: unknown): void
}

type IdleWindow = { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

function whenIdle(run: () => void): void {
  const idle = (globalThis as IdleWindow).requestIdleCallback
  if (typeof idle === 'function') idle(run, { timeout: 1000 })
  else setTimeout(run, 0)
}

export function createPacedAppends<T>(write: (items: T[]) => Promise<void>, share = 20, maxGapMs = 5000): PacedAppends<T> {
  let open: Batch<T> | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  let tail: Promise<void> = Promise.resolve()
  let nextAt = 0

  function writeOpen(): Promise<void> {
    if (timer) clearTimeout(timer)
    timer = null
    const batch = open
    if (!batch) return tail
    open = null
    tail = tail.then(async () => {
      const started = now()
      try {
        await write(batch.items)
        batch.resolve()
      } catch (err) {
        batch.reject(err)
      } finally {
        const ended = now()
        nextAt = ended + Math.min(maxGapMs, (ended - started) * share)
      }
    })
    return tail
  }

  function schedule(): void {
    if (timer) return
    timer = setTimeout(() => whenIdle(() => void writeOpen()), Math.max(0, nextAt - now()))
  }

  return {
    push(item: T): Promise<void> {
      if (!open) {
        let resolve!: () => void
        let reject!: (err: unknown) => void
        const done = new Promise<void>((res, rej) => {
          resolve = res
          reject = rej
        })
        // A failed write reaches those who wait on it; nobody else has to.
        done.catch(() => undefined)
        open = { items: [], done, resolve, reject }
        schedule()
      }
      open.items.push(item)
      return open.done
    },
    flush: () => writeOpen(),
  }
}
