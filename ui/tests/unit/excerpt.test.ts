import { describe, expect, it } from 'vitest'
import { cutExcerpt } from '../../src/reader/excerpt'

describe('annotation excerpts', () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i}`).join(' ')
  it.each([
    ['a short selection stays whole, trimmed', '  a short line  ', 20, 'a short line'],
    ['a text of exactly the limit stays whole', 'x'.repeat(20), 20, 'x'.repeat(20)],
    ['a long Latin text is cut at a space, marked', 'alpha beta gamma delta epsilon', 20, 'alpha beta gamma…'],
    ['a long Chinese text is cut between characters', '长期阅读能够改变一个人的思考方式', 8, '长期阅读能够改…'],
    ['a cut never splits a surrogate pair', '𝒜'.repeat(10), 5, '𝒜𝒜𝒜𝒜…'],
    ['a word longer than the reach is cut inside', 'a' + 'b'.repeat(60), 30, 'a' + 'b'.repeat(28) + '…'],
  ])('%s', (_, text, max, expected) => {
    expect(cutExcerpt(text, max)).toBe(expected)
  })

  it('keeps the default limit of 240 characters, the mark included', () => {
    const cut = cutExcerpt(words(100))
    expect(Array.from(cut).length).toBeLessThanOrEqual(240)
    expect(cut.endsWith('…')).toBe(true)
    expect(cut.slice(0, -1)).toMatch(/word\d+$/)
    expect(words(100).startsWith(cut.slice(0, -1))).toBe(true)
  })
})
