// A copy of the built front end that signs its requests with a throwaway
// client secret, for tests against the hosted-service stand-in. A default
// build has no secret (it is a build input), and signed requests then fail
// before they are sent; building the front end a second time would cost
// minutes, so the copy only fills in the empty build setting.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { uiRoot } from './devserver.mjs'

export const TEST_CLIENT_SECRET = 'Thrwaway0Secret0ForSignIn0001'

const EMPTY_SECRET = 'APP_CLIENT_SECRET:""'

/** Copies ui/dist to a temporary folder with `secret` as the client secret; answers the folder. */
export function hostedDist(secret = TEST_CLIENT_SECRET) {
  const source = path.join(uiRoot, 'dist')
  if (!fs.existsSync(path.join(source, 'index.html'))) throw new Error('ui/dist is missing: run npm run build first')
  const target = fs.mkdtempSync(path.join(os.tmpdir(), 'zinth-hosted-dist-'))
  fs.cpSync(source, target, { recursive: true })
  let filled = 0
  const assets = path.join(target, 'assets')
  for (const name of fs.readdirSync(assets)) {
    if (!name.endsWith('.js')) continue
    const file = path.join(assets, name)
    const text = fs.readFileSync(file, 'utf8')
    if (!text.includes(EMPTY_SECRET)) continue
    fs.writeFileSync(file, text.split(EMPTY_SECRET).join(`APP_CLIENT_SECRET:${JSON.stringify(secret)}`))
    filled += 1
  }
  if (filled === 0) throw new Error('hostedDist: the build settings were not found in ui/dist')
  return target
}
