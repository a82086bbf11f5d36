// Records the application start once per page load.
import { services } from '../services'

let recorded = false

export function recordAppStart(): void {
  if (recorded) return
  recorded = true
  void services.analytics.trackAppOpen().catch(() => {
    recorded = false
  })
}
