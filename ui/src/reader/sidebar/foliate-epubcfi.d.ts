// The part of foliate-js's CFI module that the notes list uses.
declare module 'foliate-js/epubcfi.js' {
  export const isCFI: RegExp
  export function compare(a: unknown, b: unknown): number
}
