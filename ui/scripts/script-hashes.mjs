#!/usr/bin/env node
// Writes dist/script-hashes.json: one "'sha256-<base64>'" entry per script
// file of the built front end, for the host's content-security policy.
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist')

function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name)
    return e.isDirectory() ? walk(p) : [p]
  })
}

const scripts = walk(dist)
  .filter((p) => /\.(m?js)$/.test(p))
  .sort()
const hashes = scripts.map((p) => {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('base64')
  return { file: '/' + path.relative(dist, p).split(path.sep).join('/'), hash: `'sha256-${digest}'` }
})
fs.writeFileSync(path.join(dist, 'script-hashes.json'), JSON.stringify(hashes, null, 2) + '\n')
console.log(`script-hashes: ${hashes.length} scripts`)
