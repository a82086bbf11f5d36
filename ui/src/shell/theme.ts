// Overrides of the component library's theme.
import type { GlobalThemeOverrides } from 'naive-ui'

export const FONT_FAMILY =
  "Merriweather, 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', -apple-system, BlinkMacSystemFont, 'SF Pro Text', 'SF Pro Display', 'Helvetica Neue', Helvetica, Arial, sans-serif"
const MONO = "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', 'Courier New', monospace"

const toastSurface = { color: 'rgba(250, 249, 247, 0.82)', textColor: '#2A2A2A' }
const toastKinds = ['', 'Info', 'Success', 'Warning', 'Error', 'Loading'].reduce<Record<string, string>>((acc, k) => {
  acc[`color${k}`] = toastSurface.color
  acc[`textColor${k}`] = toastSurface.textColor
  acc[`iconColor${k}`] = '#6B6B6B'
  return acc
}, {})

const inputBorder = '1px solid rgba(17, 17, 17, 0.12)'

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#007AFF',
    primaryColorHover: '#3395FF',
    primaryColorPressed: '#0062CC',
    primaryColorSuppl: '#3395FF',
    borderRadius: '12px',
    fontFamily: FONT_FAMILY,
    fontFamilyMono: MONO,
  },
  Message: {
    ...toastKinds,
    border: '1px solid rgba(0, 0, 0, 0.08)',
    boxShadow: '0 6px 18px rgba(15, 15, 15, 0.12)',
    borderRadius: '12px',
    fontSize: '12px',
    lineHeight: '1.35',
    minWidth: '240px',
    maxWidth: '360px',
    padding: '10px 14px',
    iconColor: '#6B6B6B',
  },
  Notification: {
    color: 'rgba(250, 249, 247, 0.88)',
    textColor: '#2A2A2A',
    headerTextColor: '#171717',
    descriptionTextColor: '#6B6B6B',
    actionTextColor: '#2A2A2A',
    borderRadius: '12px',
    boxShadow: '0 20px 60px rgba(15, 15, 15, 0.08)',
    width: '320px',
    padding: '14px',
    titleFontSize: '13px',
    descriptionFontSize: '12px',
    metaFontSize: '11px',
    headerFontWeight: '600',
  },
  Input: {
    border: inputBorder,
    borderHover: inputBorder,
    borderFocus: inputBorder,
    boxShadowFocus: '0 0 0 1px rgba(17, 17, 17, 0.06), 0 10px 30px rgba(15, 15, 15, 0.10)',
  },
}
