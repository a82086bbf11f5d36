// One queue of chat-store writes per session: the back end runs each command
// on a pool thread, so a turn's final write must never overtake, or be
// overtaken by, its earlier "running" write.
export function createWriteChain() {
  const tails = new Map<string, Promise<void>>()
  return {
    /** Runs `write` after every earlier write of the session; its failure changes nothing. */
    enqueue(sessionId: string, write: () => Promise<unknown>): Promise<void> {
      const prev = tails.get(sessionId) ?? Promise.resolve()
      const next = prev.then(write).then(
        () => undefined,
        () => undefined,
      )
      tails.set(sessionId, next)
      void next.then(() => {
        if (tails.get(sessionId) === next) tails.delete(sessionId)
      })
      return next
    },
    /** Settles when every write queued so far has ended. */
    idle(sessionId: string): Promise<void> {
      return tails.get(sessionId) ?? Promise.resolve()
    },
  }
}
