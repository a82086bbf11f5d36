// The front end's layer check (`npm run check:layers`, part of the test
// command). dependency-cruiser applies the rules of .dependency-cruiser.cjs to
// every module of src/; then the imports are summed up per top folder of src/
// (services, shared, each feature, shell) and no chain of folders may come
// back to where it started. Exits 1 on any breach.
import { cruise, format } from 'dependency-cruiser'
import extractDepcruiseOptions from 'dependency-cruiser/config-utl/extract-depcruise-options'
import extractTSConfig from 'dependency-cruiser/config-utl/extract-ts-config'

const options = await extractDepcruiseOptions('./.dependency-cruiser.cjs')
const tsConfig = extractTSConfig(options.tsConfig.fileName)
const { output: result } = await cruise(['src'], options, {}, { tsConfig })

const report = await format(result, { outputType: 'err' })
process.stdout.write(report.output)

/** The top folder of a module under src/, or null for src/main.ts and what lies outside. */
function folderOf(source) {
  const parts = source.split('/')
  return parts[0] === 'src' && parts.length > 2 ? parts[1] : null
}

/** Folder → folder → one module import that makes the edge (for the message). */
const edges = new Map()
for (const m of result.modules) {
  const from = folderOf(m.source)
  if (!from) continue
  for (const d of m.dependencies) {
    const to = folderOf(d.resolved)
    if (!to || to === from) continue
    if (!edges.has(from)) edges.set(from, new Map())
    if (!edges.get(from).has(to)) edges.get(from).set(to, `${m.source} → ${d.resolved}`)
  }
}

/** One circle through the folder graph, as a list of folders, or null. */
function findCircle() {
  const state = new Map() // folder → 'open' | 'done'
  for (const start of edges.keys()) {
    if (state.has(start)) continue
    // An explicit stack: each entry is a folder and the edges still to follow.
    const stack = [[start, [...(edges.get(start)?.keys() ?? [])]]]
    state.set(start, 'open')
    while (stack.length) {
      const [folder, next] = stack[stack.length - 1]
      const to = next.shift()
      if (to === undefined) {
        state.set(folder, 'done')
        stack.pop()
      } else if (state.get(to) === 'open') {
        const path = stack.map(([f]) => f)
        return [...path.slice(path.indexOf(to)), to]
      } else if (!state.has(to)) {
        state.set(to, 'open')
        stack.push([to, [...(edges.get(to)?.keys() ?? [])]])
      }
    }
  }
  return null
}

const circle = findCircle()
if (circle) {
  process.stdout.write(`\n  error no-folder-circle: the folders of src/ import each other in a circle: ${circle.join(' → ')}\n`)
  for (let i = 0; i + 1 < circle.length; i++) process.stdout.write(`    ${edges.get(circle[i]).get(circle[i + 1])}\n`)
  process.stdout.write('\n')
}
process.exit(report.exitCode !== 0 || circle ? 1 : 0)
