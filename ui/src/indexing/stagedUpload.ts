// A staged upload to the back end: begin, the items in slices, then commit.
// Slices are sent as soon as they are full, while more items may still be
// coming; the calls themselves run strictly one after another, in item order,
// so each slice is serialised and sent in a task of its own.
//
// A failing call does not stop the caller from adding items: nothing more is
// sent, and the error is only raised by `finish`. An abandoned upload sends
// nothing more and never commits.

export interface StagedCalls<T, R> {
  begin(): Promise<unknown>
  append(slice: T[]): Promise<unknown>
  commit(): Promise<R>
}

export interface SliceRule<T> {
  /**
   * How many of the waiting items make the next full slice (at least one),
   * or 0 while they do not fill one yet.
   */
  nextSlice(waiting: readonly T[]): number
  /** Waited for after each slice, when given. */
  pause?: () => Promise<void>
}

/** Slices of `size` items. */
export function slicesOf<T>(size: number): (waiting: readonly T[]) => number {
  return (waiting) => (waiting.length >= size ? size : 0)
}

/** Slices that reach `limit` by `weight` (a single heavier item is a slice of its own). */
export function slicesByWeight<T>(limit: number, weight: (item: T) => number): (waiting: readonly T[]) => number {
  return (waiting) => {
    let total = 0
    for (let i = 0; i < waiting.length; i++) {
      total += weight(waiting[i])
      if (total >= limit) return i + 1
    }
    return 0
  }
}

export class StagedUpload<T, R = unknown> {
  private waiting: T[] = []
  private begun = false
  private stopped = false
  private failure: { error: unknown } | null = null
  private chain: Promise<unknown> = Promise.resolve()

  constructor(
    private readonly calls: StagedCalls<T, R>,
    private readonly rule: SliceRule<T>,
  ) {}

  /** Takes items in order; full slices go out at once. */
  add(items: readonly T[]): void {
    if (this.stopped || this.failure) return
    for (const item of items) this.waiting.push(item)
    for (let n = this.rule.nextSlice(this.waiting); n > 0; n = this.rule.nextSlice(this.waiting)) {
      this.sendSlice(this.waiting.splice(0, n))
    }
  }

  /** Sends what is left and commits; answers the commit's result or raises the first failure. */
  async finish(): Promise<R> {
    while (this.waiting.length > 0) {
      const n = this.rule.nextSlice(this.waiting)
      this.sendSlice(this.waiting.splice(0, n > 0 ? n : this.waiting.length))
    }
    this.ensureBegun()
    let result: R | undefined
    this.enqueue(async () => {
      result = await this.calls.commit()
    })
    await this.chain
    if (this.failure) throw this.failure.error
    return result as R
  }

  /** Sends nothing more; resolves once the call in flight, if any, has ended. */
  async abandon(): Promise<void> {
    this.stopped = true
    this.waiting = []
    await this.chain
  }

  private ensureBegun() {
    if (this.begun) return
    this.begun = true
    this.enqueue(() => this.calls.begin())
  }

  private sendSlice(slice: T[]) {
    this.ensureBegun()
    this.enqueue(async () => {
      await this.calls.append(slice)
      await this.rule.pause?.()
    })
  }

  // Runs `step` after every earlier step, unless the upload was abandoned or
  // a step failed; a failure is kept for `finish`.
  private enqueue(step: () => Promise<unknown>) {
    this.chain = this.chain.then(async () => {
      if (this.stopped || this.failure) return
      try {
        await step()
      } catch (error) {
        this.failure = { error }
      }
    })
  }
}
