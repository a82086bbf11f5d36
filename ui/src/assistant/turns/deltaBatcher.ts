// Streamed text reaches the turn at most once per frame: the first piece at
// once, the ones that follow within the interval together.
export function createDeltaBatcher(apply: (text: string) => void, intervalMs = 16) {
  let pending = ''
  let timer: ReturnType<typeof setTimeout> | null = null
  let last = -Infinity
  const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

  function flush(): void {
    if (timer) clearTimeout(timer)
    timer = null
    if (!pending) return
    const text = pending
    pending = ''
    last = now()
    apply(text)
  }

  return {
    push(delta: string): void {
      pending += delta
      if (timer) return
      const wait = last + intervalMs - now()
      if (wait <= 0) flush()
      else timer = setTimeout(flush, wait)
    },
    /** Applies what is pending now (before any other event of the run). */
    flush,
    /** Forgets what is pending (the run was stopped). */
    drop(): void {
      if (timer) clearTimeout(timer)
      timer = null
      pending = ''
    },
  }
}
