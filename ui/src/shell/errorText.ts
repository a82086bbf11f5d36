// Shows an error message, or the catalogue text of the error code it names.
import { hasText, translate } from './i18n'

export function errorCodeText(message: unknown): string {
  const text = typeof message === 'string' ? message.trim() : ''
  if (!text) return ''
  if (/[\s.。:：]/.test(text)) return text
  const key = `assistantErrors.${text}`
  return hasText(key) ? translate(key) : text
}

export function errorMessage(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  return ''
}
