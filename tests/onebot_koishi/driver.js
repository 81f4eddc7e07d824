// Drives the robot with a real Koishi app over one of the OneBot ways of talking: starts
// the stand-in (lanxi-sim), lanxi-cli signed in with the endpoint on, and app.js; has a
// friend say "ping", a member speak in the group and a stranger ask to join; and checks
// what the stand-in recorded: the app's exact sends and its approval.
//
//   node driver.js --mode ws|ws-reverse|http --cli PATH --sim PATH --app DIR
//
// DIR holds app.js and its node_modules. Exit 0: every check held; 1: a check failed
// (what was wanted and what came is printed, with the output of the three programs).

'use strict'

const { spawn } = require('child_process')
const fs = require('fs')
const http = require('http')
const net = require('net')
const os = require('os')
const path = require('path')

// The stand-in's built-in world (lanxi-sim --help lists it).
const world = {
  account: '2483577968',
  password: 'lanxi-demo',
  owner: { uin: '2741929222', account: '615050000' },
  group: { gid: '172897926', number: '164158750' },
  member: { uin: '2105692212', account: '2664046919' },
  requester: { uin: '2297680537', account: '346167135' },
}
const kStartDeadlineMs = 60000
const kAnswerDeadlineMs = 20000

const options = {}
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1]
for (const needed of ['mode', 'cli', 'sim', 'app']) {
  if (!options[needed]) {
    console.error(`driver.js: --${needed} is needed`)
    process.exit(2)
  }
}
if (!['ws', 'ws-reverse', 'http'].includes(options.mode)) {
  console.error(`driver.js: unknown mode ${options.mode}`)
  process.exit(2)
}

const children = []

// A child process whose output is kept, with a way to wait for a text in it.
function start(name, program, args, spawnOptions) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], ...spawnOptions })
  const entry = { name, child, output: '', exited: null, waiters: [] }
  const take = (chunk) => {
    entry.output += chunk.toString('utf8')
    for (const w of entry.waiters.slice()) w()
  }
  child.stdout.on('data', take)
  child.stderr.on('data', take)
  child.on('exit', (code, signal) => {
    entry.exited = signal ? `signal ${signal}` : `code ${code}`
    for (const w of entry.waiters.slice()) w()
  })
  child.on('error', (error) => {
    entry.exited = `cannot start: ${error.message}`
    for (const w of entry.waiters.slice()) w()
  })
  children.push(entry)
  return entry
}

function waitForOutput(entry, pattern, deadlineMs) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const match = typeof pattern === 'string' ? entry.output.includes(pattern) && pattern : entry.output.match(pattern)
      if (match) return done(() => resolve(match))
      if (entry.exited) return done(() => reject(new Error(`${entry.name} ended (${entry.exited}) before printing ${pattern}`)))
    }
    const timer = setTimeout(() => done(() => reject(new Error(`${entry.name} did not print ${pattern} in ${deadlineMs} ms`))), deadlineMs)
    const done = (then) => {
      clearTimeout(timer)
      entry.waiters = entry.waiters.filter((w) => w !== check)
      then()
    }
    entry.waiters.push(check)
    check()
  })
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// One request to the stand-in's control interface; the answer's JSON.
function control(simPort, method, route, body) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? '' : JSON.stringify(body)
    const request = http.request(
      { host: '127.0.0.1', port: simPort, method, path: `/_sim/${route}`, headers: { 'Content-Type': 'application/json' } },
      (response) => {
        let text = ''
        response.setEncoding('utf8')
        response.on('data', (chunk) => (text += chunk))
        response.on('end', () => {
          let json
          try {
            json = JSON.parse(text)
          } catch (error) {
            return reject(new Error(`${method} /_sim/${route}: not JSON: ${text}`))
          }
          if (response.statusCode !== 200) return reject(new Error(`${method} /_sim/${route}: ${response.statusCode} ${text}`))
          resolve(json)
        })
      },
    )
    request.setTimeout(10000, () => request.destroy(new Error(`${method} /_sim/${route}: no answer`)))
    request.on('error', reject)
    request.end(payload)
  })
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Polls a list of the stand-in until `pick` finds something in it; returns what it found.
async function waitForRecord(simPort, route, pick, what) {
  const end = Date.now() + kAnswerDeadlineMs
  let last = []
  while (Date.now() < end) {
    last = await control(simPort, 'GET', route)
    const found = pick(last)
    if (found) return found
    await sleep(100)
  }
  throw new Error(`the stand-in never recorded ${what}; /_sim/${route} holds:\n${JSON.stringify(last, null, 1)}`)
}

// The robot ends every message it sends with an empty text piece before the font, as the web
// client did: that piece is the robot's framing, not part of what the app said.
const samePieces = (sent, wanted) => {
  const pieces = sent.slice()
  while (pieces.length && pieces[pieces.length - 1] === '') pieces.pop()
  return JSON.stringify(pieces) === JSON.stringify(wanted)
}

async function run() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `lanxi-koishi-${options.mode}-`))
  fs.mkdirSync(path.join(work, 'config'))
  fs.mkdirSync(path.join(work, 'plugin'))
  const token = 'koishi-test-token-4f1c'
  const tokenFile = path.join(work, 'onebot.token')
  fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 })

  const sim = start('lanxi-sim', options.sim, ['--port', '0', '--poll-hold', '1000'])
  const listening = await waitForOutput(sim, /listening on 127\.0\.0\.1:(\d+)/, kStartDeadlineMs)
  const simPort = Number(listening[1])

  // Which side listens depends on the way of talking: the robot for forward WebSocket and
  // its HTTP API, Koishi for the reverse WebSocket and the events posted to it.
  const robotPort = await freePort()
  const appPort = await freePort()
  let robotArgs, appArgs
  if (options.mode === 'ws') {
    robotArgs = ['--onebot-ws', `127.0.0.1:${robotPort}`, '--onebot-token-file', tokenFile]
    appArgs = ['--protocol', 'ws', '--endpoint', `ws://127.0.0.1:${robotPort}`, '--token', token]
  } else if (options.mode === 'ws-reverse') {
    robotArgs = ['--onebot-ws-reverse', `ws://127.0.0.1:${appPort}/onebot`, '--onebot-token-file', tokenFile]
    appArgs = ['--protocol', 'ws-reverse', '--port', String(appPort), '--path', '/onebot', '--token', token]
  } else {
    // The robot's HTTP API needs a token as its WebSockets do.
    robotArgs = ['--onebot-http', `127.0.0.1:${robotPort}`, '--onebot-post', `http://127.0.0.1:${appPort}/onebot`,
      '--onebot-token-file', tokenFile]
    appArgs = ['--protocol', 'http', '--endpoint', `http://127.0.0.1:${robotPort}`, '--port', String(appPort), '--path', '/onebot',
      '--token', token]
  }

  const cli = start(
    'lanxi-cli',
    options.cli,
    ['--workdir', work, '--server', `127.0.0.1:${simPort}`, '--account', world.account, ...robotArgs],
    {
      cwd: work,
      env: {
        ...process.env,
        LANXI_PASSWORD: world.password,
        HOME: work,
        DISPLAY: '',  // no game window to look for
        DBUS_SESSION_BUS_ADDRESS: '',  // never the user's keyring
      },
    },
  )
  await waitForOutput(cli, '开启成功', kStartDeadlineMs)

  const app = start('koishi', process.execPath, [path.join(options.app, 'app.js'), '--self-id', world.account, ...appArgs], {
    cwd: options.app,
    env: { ...process.env, KOISHI_ENV: '' },
  })
  await waitForOutput(app, `koishi: online as ${world.account}`, kStartDeadlineMs)

  // A friend says "ping": the app answers "pong" and face 14 to that friend, and Koishi saw
  // the friend by account number.
  await control(simPort, 'POST', 'events', { account: world.account, kind: 'message', uin: world.owner.uin, content: ['ping'] })
  const pong = await waitForRecord(
    simPort,
    'sends',
    (sends) => sends.find((s) => s.endpoint === 'send_buddy_msg2' && s.to === world.owner.uin && samePieces(s.pieces, ['pong', { face: 14 }])),
    '"pong" and face 14 to the friend',
  )
  if (pong.retcode !== 0) throw new Error(`the reply to the friend failed: ${JSON.stringify(pong)}`)
  await waitForOutput(app, `koishi: private from ${world.owner.account}: ping`, 1000)

  // A member speaks in the group with text and a face: the app says it again, in the same
  // order, to the same group.
  const said = ['早上好', { face: 2 }, '今天也加油']
  await control(simPort, 'POST', 'events', {
    account: world.account,
    kind: 'group_message',
    gid: world.group.gid,
    uin: world.member.uin,
    content: said,
  })
  const repeated = await waitForRecord(
    simPort,
    'sends',
    (sends) => sends.find((s) => s.endpoint === 'send_qun_msg2' && s.to === world.group.gid && samePieces(s.pieces, said)),
    'the member\'s message said again in the group',
  )
  if (repeated.retcode !== 0) throw new Error(`the repeat in the group failed: ${JSON.stringify(repeated)}`)
  await waitForOutput(app, `koishi: group ${world.group.number} from ${world.member.account}`, 1000)

  // A stranger asks to join: the app approves it with the request's flag.
  await control(simPort, 'POST', 'events', {
    account: world.account,
    kind: 'join_request',
    gid: world.group.gid,
    uin: world.requester.uin,
    text: '我想加入',
  })
  const approval = await waitForRecord(
    simPort,
    'join_answers',
    (answers) => answers.find((a) => a.gid === world.group.gid && a.requesterUin === world.requester.uin),
    'an answer to the join request',
  )
  if (approval.opType !== '2' || !approval.applied || approval.retcode !== 0) {
    throw new Error(`the join request was not approved: ${JSON.stringify(approval)}`)
  }
  await waitForOutput(app, `koishi: approved ${world.requester.account} into ${world.group.number}`, 1000)

  // Each of the app's sends reached the service once: nothing doubled on the way.
  const sends = await control(simPort, 'GET', 'sends')
  const count = (pieces) => sends.filter((s) => samePieces(s.pieces, pieces)).length
  if (count(['pong', { face: 14 }]) !== 1 || count(said) !== 1) {
    throw new Error(`a send of the app reached the service more than once:\n${JSON.stringify(sends, null, 1)}`)
  }
  fs.rmSync(work, { recursive: true, force: true })
}

function stopAll() {
  for (const { child, exited } of children.reverse()) {
    if (!exited) child.kill('SIGTERM')
  }
}

const overall = setTimeout(() => {
  console.error('driver.js: gave up after 150 s')
  finish(1)
}, 150000)

function finish(code) {
  clearTimeout(overall)
  if (code !== 0) {
    for (const { name, output } of children) console.error(`----- ${name} -----\n${output}`)
  }
  stopAll()
  // Give the programs a moment to log out and end before the next test starts.
  setTimeout(() => {
    for (const { child, exited } of children) if (!exited) child.kill('SIGKILL')
    process.exit(code)
  }, 1500)
}

run().then(
  () => {
    console.log(`koishi over ${options.mode}: ping answered, group message repeated, join request approved`)
    finish(0)
  },
  (error) => {
    console.error(`koishi over ${options.mode}: ${error.message}`)
    finish(1)
  },
)
