// Keeps only the newest of overlapping requests: each call to `begin` takes a
// new sequence number, and a request may publish its answer only while its
// number is still the latest. `invalidate` retires every request in flight.
export function createLatestGuard() {
  let seq = 0
  return {
    begin(): number {
      seq += 1
      return seq
    },
    isLatest(ticket: number): boolean {
      return ticket === seq
    },
    invalidate(): void {
      seq += 1
    },
  }
}

export type LatestGuard = ReturnType<typeof createLatestGuard>
