// Runs the stand-in with a scripted chat answer until it is ended; prints its
// chat base on the first line and its embedding base on the second. For
// window tests that ask the assistant.
import { chatSteps, createChatScript } from './chatStandIn.mjs'
import { startHostedStandIn } from './hostedStandIn.mjs'

const answer = process.argv[2] ?? 'Streamed into the window.'
const chat = createChatScript()
chat.push(chatSteps.text(`[PLAN] answer at once\n${answer}`, { size: 4 }))
const standIn = await startHostedStandIn({ chat: chat.handler })
console.log(`${standIn.baseUrl}/v1\n${standIn.baseUrl}/v1`)
const stop = async () => {
  await standIn.close()
  process.exit(0)
}
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
