// Local calendar-day arithmetic on "YYYY-MM-DD" day keys.

const pad = (n: number) => String(n).padStart(2, '0')

function parseDayKey(key: string): [number, number, number] {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key)
  if (!m) throw new Error(`invalid day key: ${key}`)
  return [Number(m[1]), Number(m[2]), Number(m[3])]
}

/** Local calendar day of a time (ms) or date. */
export function dayKey(at: number | Date): string {
  const d = at instanceof Date ? at : new Date(at)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

/** Local midnight of a day, in ms. */
export function dayStartMs(key: string): number {
  const [y, m, d] = parseDayKey(key)
  return new Date(y, m - 1, d).getTime()
}

/** The day n calendar days later (earlier for negative n); 23- and 25-hour days still count once. */
export function addDays(key: string, n: number): string {
  const [y, m, d] = parseDayKey(key)
  // Noon keeps the arithmetic clear of any daylight-saving jump.
  return dayKey(new Date(y, m - 1, d + n, 12))
}

export function currentYear(): number {
  return new Date().getFullYear()
}

export function yearRange(year: number): { startDay: string; endDay: string } {
  return { startDay: `${year}-01-01`, endDay: `${year}-12-31` }
}

export function weekStart(key: string, { weekStartsOnMonday = true }: { weekStartsOnMonday?: boolean } = {}): string {
  const [y, m, d] = parseDayKey(key)
  const weekday = new Date(y, m - 1, d, 12).getDay()
  const offset = weekStartsOnMonday ? (weekday === 0 ? 6 : weekday - 1) : weekday
  return addDays(key, -offset)
}
