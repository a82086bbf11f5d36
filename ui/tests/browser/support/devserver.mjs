// Starts the real back end's development server on a temporary data folder.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
export const binDir = path.resolve(uiRoot, process.env.ZINTH_BIN_DIR ?? '../build/bin')
export const devserverPath = path.join(binDir, 'zinth_devserver')

// One address: the UI's root with the token in the query, to be opened as it is.
const READY = /^zinth_devserver listening on ((http:\/\/127\.0\.0\.1:\d+\/)\?token=(\S+))\s*$/m

export function makeDataDir(prefix = 'zinth-ui-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix))
}

/**
 * Starts the server; fails loudly when the binary was not built. `uiDir`: the
 * front end to serve (ui/dist); `program`: another copy of the server.
 */
export async function startDevserver(dataDir, { uiDir = path.join(uiRoot, 'dist'), program = devserverPath } = {}) {
  if (!fs.existsSync(program)) {
    throw new Error(`zinth_devserver not found at ${program}: build the C++ tree first (or set ZINTH_BIN_DIR)`)
  }
  const started = performance.now()
  const child = spawn(program, ['--data-dir', dataDir, '--ui', uiDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let out = ''
  let err = ''
  child.stderr.on('data', (d) => (err += d))
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`zinth_devserver did not start in 15 s\n${out}\n${err}`)), 15000)
    child.stdout.on('data', (d) => {
      out += d
      const m = READY.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve({ address: m[1], base: m[2], token: m[3] })
      }
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`zinth_devserver exited with ${code}\n${out}\n${err}`))
    })
  })
  const server = {
    ...ready,
    startMs: performance.now() - started,
    pageUrl: `${ready.address}#/`,
    stderr: () => err,
    async invoke(cmd, args = {}) {
      const res = await fetch(`${ready.base}ipc/${cmd}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Zinth-Token': ready.token },
        body: JSON.stringify(args),
      })
      const body = await res.json()
      if (!res.ok) throw new Error(`${cmd}: ${body.error}`)
      return body
    },
    async stop() {
      if (child.exitCode !== null) return
      child.kill('SIGTERM')
      await new Promise((r) => child.once('exit', r))
    },
  }
  child.removeAllListeners('exit')
  return server
}
