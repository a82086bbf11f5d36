// Bounds on what the PDF renderer's worker decodes for one stream. The
// renderer inflates a page's content stream whole before reading it, with
// no limit of its own: a file of 1 MB whose stream inflates to 1 GiB would
// take gigabytes of the page's memory. The worker module is built with a
// limit on a decoded stream: past it, the stream's reading fails with
// STREAM_LIMIT_ERROR, and the failure is not passed over as the renderer's
// tolerance for damaged content would: the page is reported as not drawn
// (and its text as unreadable), the other pages as usual.
//
// The worker is patched where it decodes and where it would swallow the
// error; each patch must match the renderer's source exactly once, so a new
// version of the renderer fails the build here instead of losing the limit.

/**
 * The largest stream a page may decode, in bytes: far more than any page's
 * drawing commands, and a Flate-compressed picture of about 22 million RGB
 * pixels (JPEG and the other image codecs decode outside this path). With the
 * decoder's doubling buffer, a stream reaching it holds at most 96 MiB.
 */
export const MAX_DECODED_STREAM_BYTES = 64 * 1024 * 1024
/** The text the worker's failure carries. */
export const STREAM_LIMIT_ERROR = 'zinth_stream_limit'

const WORKER_SOURCE = /node_modules\/pdfjs-dist\/build\/pdf\.worker\.mjs$/

const limitReached = `reason?.message?.startsWith?.(${JSON.stringify(STREAM_LIMIT_ERROR)})`

/** [what, the renderer's text, its replacement] */
export const PATCHES = [
  [
    'decoded stream limit',
    '  ensureBuffer(requested) {\n    const buffer = this.buffer;\n    if (requested <= buffer.byteLength) {\n      return buffer;\n    }\n',
    '  ensureBuffer(requested) {\n    const buffer = this.buffer;\n    if (requested <= buffer.byteLength) {\n      return buffer;\n    }\n' +
      `    if (requested > ${MAX_DECODED_STREAM_BYTES}) {\n      throw new Error(${JSON.stringify(`${STREAM_LIMIT_ERROR}: a stream decodes to more than ${MAX_DECODED_STREAM_BYTES} bytes`)});\n    }\n`,
  ],
  [
    'drawing stops at the limit',
    '      if (this.options.ignoreErrors) {\n        warn(`getOperatorList - ignoring errors during',
    `      if (this.options.ignoreErrors && !${limitReached}) {\n        warn(\`getOperatorList - ignoring errors during`,
  ],
  [
    'text reading stops at the limit',
    '      if (this.options.ignoreErrors) {\n        warn(`getTextContent - ignoring errors during',
    `      if (this.options.ignoreErrors && !${limitReached}) {\n        warn(\`getTextContent - ignoring errors during`,
  ],
]

/** The worker's source with every patch applied; throws when one does not match exactly once. */
export function limitWorkerSource(source) {
  let out = source
  for (const [what, from, to] of PATCHES) {
    const at = out.indexOf(from)
    if (at < 0 || out.indexOf(from, at + 1) >= 0) {
      throw new Error(`pdf.js worker: the ${what} patch does not match this version of the renderer once`)
    }
    out = out.slice(0, at) + to + out.slice(at + from.length)
  }
  return out
}

/** Vite plugin: applies the limits to the renderer's worker module (used for the worker's own bundle). */
export function pdfjsLimits() {
  return {
    name: 'zinth-pdfjs-limits',
    transform(code, id) {
      if (!WORKER_SOURCE.test(id.split('?')[0])) return null
      return { code: limitWorkerSource(code), map: null }
    },
  }
}
