// Shows an error message, or the catalogue text of the error code it names.
// The embedding client and the vectoriser report fixed Chinese texts (they
// are stored with a book's index state too); they are worded here in the
// reader's language.
import { hasText, translate } from './i18n'

const VECTOR_TEXTS: Record<string, string> = {
  向量化接口未配置: 'vector_endpoint_not_configured',
  '未配置 Embedding 模型': 'vector_model_missing',
  向量化失败: 'vector_failed',
  向量化返回格式不正确: 'vector_bad_format',
  向量化返回的序号重复或缺失: 'vector_bad_index',
  向量化输入为空: 'vector_input_empty',
  向量化返回为空: 'vector_empty',
  向量化返回数量不一致: 'vector_count_mismatch',
  '仅支持 epub/pdf 向量化': 'vector_unsupported_format',
  向量化仅支持桌面端运行环境: 'vector_not_desktop',
  未生成可用片段: 'vector_no_chunks',
  '无法向量化：内容被接口拦截（请更换向量服务或调整配置）': 'vector_all_refused',
  '（未生成可用回答）': 'empty_answer',
}
const FAILED_STATUS = /^向量化失败 \((\d+)\): ([\s\S]*)$/
const FAILED = /^向量化失败: ([\s\S]*)$/
const DIMENSIONS = /^向量维度不匹配：期望 (\d+)，实际 (\d+)$/

/** One fixed text, without the failure wrapper; null for any other text. */
function fixedText(text: string): string | null {
  const code = VECTOR_TEXTS[text]
  if (code) return translate(`assistantErrors.${code}`)
  const m = DIMENSIONS.exec(text)
  return m ? translate('assistantErrors.vector_dim_mismatch_values', { expected: m[1], actual: m[2] }) : null
}

/** A fixed text of the embedding client or the vectoriser in the current language; null for any other text. */
export function vectorErrorText(text: string): string | null {
  const fixed = fixedText(text)
  if (fixed !== null) return fixed
  // The wrapped message is the endpoint's own text or one fixed text: it is looked up once, not unwrapped further.
  let m = FAILED_STATUS.exec(text)
  if (m) return translate('assistantErrors.vector_failed_status', { status: m[1], message: fixedText(m[2]) ?? m[2] })
  m = FAILED.exec(text)
  if (m) return translate('assistantErrors.vector_failed_message', { message: fixedText(m[1]) ?? m[1] })
  return null
}

// A code with the address it concerns: "endpoint_unreachable: http://…".
const CODED = /^([a-z][a-z0-9_]*): (\S+)$/

export function errorCodeText(message: unknown): string {
  const text = typeof message === 'string' ? message.trim() : ''
  if (!text) return ''
  const fixed = vectorErrorText(text)
  if (fixed !== null) return fixed
  const coded = CODED.exec(text)
  if (coded && hasText(`assistantErrors.${coded[1]}`)) return translate(`assistantErrors.${coded[1]}`, { address: coded[2] })
  if (/[\s.。:：]/.test(text)) return text
  const key = `assistantErrors.${text}`
  return hasText(key) ? translate(key) : text
}

export function errorMessage(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  return ''
}
