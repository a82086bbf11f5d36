// Opens an address with the system, or in a new browser window when that fails.
import { runtime } from '../services/runtime'

export async function openOutside(url: string): Promise<void> {
  try {
    await runtime.openUrl(url)
  } catch {
    window.open(url, '_blank', 'noopener,noreferrer')
  }
}
