// A one-time step (a migration) that every caller awaits: concurrent callers
// share the run in progress; after it succeeds the step is never run again,
// after it fails the next call runs it afresh.

export function onceUntilDone(step: () => Promise<void>): () => Promise<void> {
  let done = false
  let pending: Promise<void> | null = null
  return function ensureDone(): Promise<void> {
    if (done) return Promise.resolve()
    if (!pending) {
      pending = step().then(
        () => {
          done = true
          pending = null
        },
        (err) => {
          pending = null
          throw err
        },
      )
    }
    return pending
  }
}
