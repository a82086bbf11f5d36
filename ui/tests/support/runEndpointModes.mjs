// Runs the quirk-playing endpoint stand-in until it is ended; prints the chat
// base of the mode given as argument on its first line and a plain base on
// the second. For window tests of the assistants on such servers.
import { startEndpointModes } from './endpointModes.mjs'

const modes = await startEndpointModes()
console.log(`${modes.base(process.argv[2] ?? 'plain')}\n${modes.base('plain')}`)
const stop = async () => {
  await modes.close()
  process.exit(0)
}
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
