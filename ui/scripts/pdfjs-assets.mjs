// The PDF renderer's data files (character maps, standard fonts, wasm
// decoders, colour profiles) served from the front end's own files under
// `pdfjs/`, so that opening a PDF fetches nothing from the network: copied
// into the build, and served from node_modules while developing.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const pdfjsRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'node_modules', 'pdfjs-dist')
export const PDFJS_DATA_FOLDERS = ['cmaps', 'standard_fonts', 'wasm', 'iccs']

function filesOf(folder) {
  const dir = path.join(pdfjsRoot, folder)
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => e.name)
    .sort()
}

const TYPES = { wasm: 'application/wasm', js: 'text/javascript', ttf: 'font/ttf' }

/** Vite plugin: emits the data folders as `pdfjs/<folder>/<file>` and serves them in development. */
export function pdfjsAssets() {
  return {
    name: 'zinth-pdfjs-assets',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const m = /^\/pdfjs\/([a-z_]+)\/([A-Za-z0-9._-]+)(?:[?#].*)?$/.exec(req.url ?? '')
        if (!m || !PDFJS_DATA_FOLDERS.includes(m[1]) || !filesOf(m[1]).includes(m[2])) return next()
        const ext = m[2].split('.').pop()
        res.setHeader('Content-Type', TYPES[ext] ?? 'application/octet-stream')
        res.end(fs.readFileSync(path.join(pdfjsRoot, m[1], m[2])))
      })
    },
    generateBundle() {
      for (const folder of PDFJS_DATA_FOLDERS) {
        for (const name of filesOf(folder)) {
          this.emitFile({ type: 'asset', fileName: `pdfjs/${folder}/${name}`, source: fs.readFileSync(path.join(pdfjsRoot, folder, name)) })
        }
      }
    },
  }
}
