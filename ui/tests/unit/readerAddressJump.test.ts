import { describe, expect, it } from 'vitest'
import { addressJump } from '../../src/reader/addressJump'

describe('addressJump', () => {
  it.each([
    ['epub', { cfi: ' epubcfi(/6/4!/4/2) ' }, 'b|epub|epubcfi(/6/4!/4/2)', { v: 1, format: 'epub', payload: { cfi: 'epubcfi(/6/4!/4/2)' } }],
    ['pdf', { page: '7.9' }, 'b|pdf|7', { v: 1, format: 'pdf', payload: { page: 7 } }],
    ['pdf', { page: '0' }, null, null],
    ['pdf', { page: 'x', cfi: 'epubcfi(/6/2)' }, null, null],
    ['epub', { page: '3' }, null, null],
    ['epub', { cfi: ['a', 'b'] }, null, null],
    ['epub', { cfi: '  ' }, null, null],
  ] as const)('%s %j', (format, query, key, locator) => {
    const jump = addressJump('b', format, query as never)
    expect(jump?.key ?? null).toBe(key)
    expect(jump?.locator ?? null).toEqual(locator)
  })

  it('tells a second target in the same book from the first', () => {
    const a = addressJump('b', 'epub', { cfi: 'epubcfi(/6/2)' })
    const b = addressJump('b', 'epub', { cfi: 'epubcfi(/6/4)' })
    expect(a?.key).not.toBe(b?.key)
    expect(addressJump('c', 'epub', { cfi: 'epubcfi(/6/2)' })?.key).not.toBe(a?.key)
  })
})
