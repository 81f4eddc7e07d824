// A small Koishi app that uses the robot as its account through the OneBot adapter:
// a friend's "ping" gets "pong" and a face, a group message is said again, and a join
// request is approved. It prints "koishi: online" once the adapter has the robot's login.
//
//   node app.js --self-id N --protocol ws --endpoint ws://127.0.0.1:P [--token T]
//   node app.js --self-id N --protocol ws-reverse --port P [--path /onebot] [--token T]
//   node app.js --self-id N --protocol http --endpoint http://127.0.0.1:P --port Q [--path /onebot]
//               [--token T] [--secret S]

'use strict'

const { App, h } = require('koishi')
// The adapter is an ES module seen through CommonJS: the plugin is its default export.
const onebotModule = require('@koishijs/plugin-adapter-onebot')
const onebot = onebotModule.default || onebotModule

const options = {}
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i]
  const value = process.argv[i + 1]
  if (!name.startsWith('--') || value === undefined) {
    console.error(`app.js: bad argument ${name}`)
    process.exit(2)
  }
  options[name.slice(2)] = value
}
for (const needed of ['self-id', 'protocol']) {
  if (!options[needed]) {
    console.error(`app.js: --${needed} is needed`)
    process.exit(2)
  }
}

// The face the app answers "ping" with: the service's face 14.
const kFace = '14'

function Robot(ctx) {
  ctx.on('message', async (session) => {
    if (session.userId === session.selfId) return
    if (session.subtype === 'private') {
      console.log(`koishi: private from ${session.userId}: ${session.content}`)
      if (session.content.trim() === 'ping') {
        await session.send([h.text('pong'), h('face', { id: kFace })])
      }
      return
    }
    // A group message is said again as it came: its text and its faces.
    console.log(`koishi: group ${session.guildId} from ${session.userId}`)
    await session.send(session.elements)
  })
  ctx.on('guild-member-request', async (session) => {
    await session.bot.handleGuildMemberRequest(session.messageId, true, '')
    console.log(`koishi: approved ${session.userId} into ${session.guildId}`)
  })
}

// Koishi's own server (on loopback) is where the reverse WebSocket and the HTTP events arrive.
const app = new App()
const bot = { selfId: options['self-id'], protocol: options.protocol }
for (const key of ['token', 'endpoint', 'path', 'secret']) {
  if (options[key]) bot[key] = options[key]
}
if (options.protocol === 'ws') {
  // Retry quickly: the test starts the robot and the app at about the same time.
  bot.retryInterval = 500
  bot.retryLazy = 500
  bot.retryTimes = 60
}
app.plugin(onebot, bot)
app.plugin(Robot)

let online = false
const watch = setInterval(() => {
  const up = app.bots.some((b) => b.status === 'online')
  if (up && !online) console.log(`koishi: online as ${options['self-id']}`)
  online = up
}, 100)

async function start() {
  await app.start()
  // This App's start does not open the router's server by itself: listen here, on loopback.
  if (options.port && !app.router._http.listening) {
    await new Promise((resolve, reject) => {
      app.router._http.once('error', reject)
      app.router._http.listen(Number(options.port), '127.0.0.1', resolve)
    })
  }
}

start().then(
  () => console.log(`koishi: started (${options.protocol})`),
  (error) => {
    console.error('koishi: cannot start:', error)
    process.exit(1)
  },
)

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    clearInterval(watch)
    await app.stop().catch(() => {})
    process.exit(0)
  })
}
