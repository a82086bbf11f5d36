import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  accountDisplayName,
  createDebouncedSave,
  mergeClaudeCode,
  validBaseUrl,
  baseUrlProblem,
  parseDimension,
} from '../../src/shell/settings/claudeCodeSettings'

describe('settings dialog rules', () => {
  afterEach(() => vi.useRealTimers())

  it('saves the path once, 400 ms after the last keystroke', () => {
    vi.useFakeTimers()
    const save = vi.fn()
    const debounced = createDebouncedSave(save)
    for (let i = 0; i < 5; i++) {
      debounced.schedule()
      vi.advanceTimersByTime(150)
    }
    expect(save).not.toHaveBeenCalled()
    vi.advanceTimersByTime(399 - 150)
    expect(save).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(save).toHaveBeenCalledTimes(1)
    expect(debounced.pending()).toBe(false)
  })

  it.each([
    ['a path of spaces is absent', { mode: 'cli' as const, cliPath: '/old' }, '   ', 'low', { mode: 'cli', thinkingBudget: 'low' }],
    ['trimmed path, other members kept', { extra: 1 }, ' /usr/bin/claude ', 'off', { extra: 1, mode: 'cli', thinkingBudget: 'off', cliPath: '/usr/bin/claude' }],
    ['nothing stored yet', null, '', 'xhigh', { mode: 'cli', thinkingBudget: 'xhigh' }],
  ])('%s', (_n, stored, path, budget, want) => {
    expect(mergeClaudeCode(stored, path, budget as 'off')).toEqual(want)
  })

  it.each([
    ['alex@example.com', 'alex'],
    ['  Bo@x.org ', 'Bo'],
    ['@handle.org', '@handle.org'],
    ['', 'zinth'],
    [null, 'zinth'],
  ])('display name of %s is %s', (email, name) => {
    expect(accountDisplayName(email)).toBe(name)
  })

  it.each([
    ['', true],
    ['https://api.example.com/v1', true],
    ['http://127.0.0.1:8080', true],
    ['ftp://x', false],
    ['javascript:alert(1)', false],
    ['example.com', false],
  ])('base URL %s accepted: %s', (url, ok) => {
    expect(validBaseUrl(url)).toBe(ok)
  })

  it.each([
    ['https://api.example.com/v1', null],
    ['', null],
    ['ftp://x', 'settings.provider.baseUrlScheme'],
    ['javascript:alert(1)', 'settings.provider.baseUrlScheme'],
    ['localhost:8080/v1', 'settings.provider.baseUrlScheme'],
    ['example.com/v1', 'settings.provider.baseUrlIncomplete'],
    ['https://', 'settings.provider.baseUrlIncomplete'],
  ])('base URL %j is refused because: %s', (url, reason) => {
    expect(baseUrlProblem(url)).toBe(reason)
  })

  it.each([
    ['', { ok: true, value: null }],
    [' 1024 ', { ok: true, value: 1024 }],
    ['65536', { ok: true, value: 65536 }],
    ['1024abc', { ok: false }],
    ['10.5', { ok: false }],
    ['0', { ok: false }],
    ['-3', { ok: false }],
    ['70000', { ok: false }],
  ])('dimension %j reads as %j', (text, expected) => {
    expect(parseDimension(text)).toEqual(expected)
  })
})
