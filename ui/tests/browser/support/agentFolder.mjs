// A folder that holds a copy of the development server with the test
// stand-ins of the two coding agents where the bridges look for them
// (`bin/linux/<arch>/claude_bridge` and `codex-acp`) and the real tool servers
// beside them. The stand-ins work in that folder: they read their scripts
// (`script.out`, `codex_script.json`) and append what they receive to
// `received.log`.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { binDir } from './devserver.mjs'

const ARCH = process.arch === 'arm64' ? 'aarch64' : 'x86_64'

export function makeAgentFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zinth-agents-'))
  const sidecars = path.join(dir, 'bin', 'linux', ARCH)
  fs.mkdirSync(sidecars, { recursive: true })
  const copy = (from, to) => {
    const src = path.join(binDir, from)
    if (!fs.existsSync(src)) throw new Error(`${from} not found in ${binDir}: build the C++ tree first`)
    fs.copyFileSync(src, to)
    fs.chmodSync(to, 0o755)
  }
  copy('zinth_devserver', path.join(dir, 'zinth_devserver'))
  copy('fake_claude_bridge', path.join(sidecars, 'claude_bridge'))
  copy('fake_codex_acp', path.join(sidecars, 'codex-acp'))
  // The build puts the tool servers where the agent programs are looked for; older builds beside the server.
  for (const server of ['tolvan_reader_mcp', 'tolvan_thought_mcp']) {
    const placed = path.join('bin', 'linux', ARCH, server)
    copy(fs.existsSync(path.join(binDir, placed)) ? placed : server, path.join(sidecars, server))
  }
  // The module the tool servers load their larger libraries from, in builds that have one.
  const extras = path.join('bin', 'linux', ARCH, 'libzinth_extras.so')
  if (fs.existsSync(path.join(binDir, extras))) copy(extras, path.join(sidecars, 'libzinth_extras.so'))
  const log = path.join(dir, 'received.log')
  return {
    dir,
    devserverPath: path.join(dir, 'zinth_devserver'),
    /** Lines the Claude Code stand-in writes after the start line. */
    claudeScript: (lines) => fs.writeFileSync(path.join(dir, 'script.out'), lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n'),
    codexScript: (script) => fs.writeFileSync(path.join(dir, 'codex_script.json'), JSON.stringify(script)),
    received: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    clearReceived: () => fs.rmSync(log, { force: true }),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  }
}
