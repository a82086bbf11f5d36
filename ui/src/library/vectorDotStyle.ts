// Colours of the vector status dot, as plain styles so a long grid renders
// them without a component per card.
import type { VectorIndexUiState } from '../services/types'

const TRACK = 'rgba(156,163,175,0.35)'

export function vectorDotStyle(state: VectorIndexUiState | null, size = 16) {
  const progress = Math.min(100, Math.max(0, state?.progress ?? 0))
  const status = state?.status ?? 'not_started'
  const fill = status === 'ready' ? '#10B981' : '#9CA3AF'
  const deg = Math.round((progress / 100) * 360)
  const ring = progress === 0 ? TRACK : `conic-gradient(${fill} 0deg ${deg}deg, ${TRACK} ${deg}deg 360deg)`
  const inner =
    status === 'ready' ? '#ECFDF3' : status === 'queued' || status === 'running' ? 'rgba(16,185,129,0.12)' : '#FFFFFF'
  return {
    status,
    outer: { width: `${size}px`, height: `${size}px`, background: ring },
    inner: { width: `${size * 0.58}px`, height: `${size * 0.58}px`, background: inner },
  }
}
