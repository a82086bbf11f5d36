// The part of foliate-js's CFI module that the notes list and the tests use.
declare module 'foliate-js/epubcfi.js' {
  export const isCFI: RegExp
  export function compare(a: unknown, b: unknown): number
  export function fromRange(range: Range): string
  export function joinIndir(...cfis: string[]): string
}
