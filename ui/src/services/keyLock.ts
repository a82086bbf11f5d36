// Runs read-modify-write operations on one key strictly one after another,
// in call order, so two quick changes to the same record never lose one.

export function createKeyLock() {
  const tails = new Map<string, Promise<unknown>>()
  return function withKey<T>(key: string, task: () => Promise<T>): Promise<T> {
    const previous = tails.get(key) ?? Promise.resolve()
    const run = previous.then(task, task)
    const tail = run.catch(() => undefined)
    tails.set(key, tail)
    void tail.then(() => {
      if (tails.get(key) === tail) tails.delete(key)
    })
    return run
  }
}
