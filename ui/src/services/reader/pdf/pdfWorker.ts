// The PDF renderer's worker, built with the limits of scripts/pdfjs-limits.mjs
// on what one stream may decode to.
import 'pdfjs-dist/build/pdf.worker.mjs'
