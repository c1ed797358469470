// The bridge in the real web view: the shell's host program with operations made for the purpose.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from './lib/display.mjs'
import { startDriver } from './lib/webdriver.mjs'

const host = process.env.FENNEX_BRIDGE_HOST
const output = process.env.FENNEX_TEST_OUTPUT || 'test-output'
let display, driver, session

before(async () => {
  assert.ok(host, 'FENNEX_BRIDGE_HOST names the host program')
  display = await startDisplay()
  driver = await startDriver({ display: display.display })
  session = await driver.newSession(host)
  await session.setScriptTimeout(20000)
})

after(async () => {
  if (session) {
    mkdirSync(output, { recursive: true })
    writeFileSync(`${output}/bridge-host.png`, await session.screenshot())
    await session.close()
  }
  await driver?.stop()
  await display?.stop()
})

test('a call answers its value, an error rejects with its text, a bad call with the parse error', async () => {
  const r = await session.run(async () => {
    const f = window.fennex
    const settle = (p) => p.then((v) => ({ v }), (e) => ({ e, type: typeof e }))
    return {
      echo: await settle(f.call('Echo', '链接 & <b>')),
      add: await settle(f.call('Add', 2, 40)),
      fail: await settle(f.call('Fail', '写入失败: disk full')),
      count: await settle(f.call('Add', 1)),
      type: await settle(f.call('Echo', 5)),
      thrown: await settle(f.call('Throw')),
    }
  })
  assert.equal(r.ok, true, JSON.stringify(r))
  const v = r.value
  assert.deepEqual(v.echo, { v: '链接 & <b>' })
  assert.deepEqual(v.add, { v: 42 })
  assert.deepEqual(v.fail, { e: '写入失败: disk full', type: 'string' })
  assert.equal(v.count.e, 'error parsing arguments: expected 2 arguments, got 1')
  assert.match(v.type.e, /^error parsing arguments: /)
  assert.equal(typeof v.thrown.e, 'string')
})

test('the page finds the run\'s proxy token at document start, and cannot change it', async () => {
  const r = await session.run(async () => {
    const before = window.fennex.proxyToken
    try {
      window.fennex.proxyToken = 'changed'
    } catch {
      // a frozen object refuses the write in strict code
    }
    return { before, after: window.fennex.proxyToken }
  })
  assert.equal(r.ok, true, JSON.stringify(r))
  assert.deepEqual(r.value, {
    before: '0123456789abcdef0123456789abcdef',
    after: '0123456789abcdef0123456789abcdef',
  })
})

test('overlapping calls answer in the order they finish', async () => {
  const r = await session.run(async () => {
    const order = []
    await Promise.all([
      window.fennex.call('Sleep', 400, 'slow').then((v) => order.push(v)),
      window.fennex.call('Sleep', 20, 'fast').then((v) => order.push(v)),
    ])
    return order
  })
  assert.deepEqual(r.value, ['fast', 'slow'])
})

test('an event raised before an operation returns reaches the page before its answer', async () => {
  const r = await session.run(async () => {
    const seen = []
    const off1 = window.fennex.on('Ping', (v) => seen.push('first:' + v))
    const off2 = window.fennex.on('Ping', (v) => seen.push('second:' + v))
    const answer = await window.fennex.call('EmitThenReturn', 'Ping', 'x')
    seen.push(answer)
    off1()
    off2()
    // With no listener left, the next one is dropped, not queued for a later subscriber.
    await window.fennex.call('EmitThenReturn', 'Ping', 'late')
    window.fennex.on('Ping', (v) => seen.push('replayed:' + v))
    await window.fennex.call('Sleep', 50, '')
    return seen
  })
  assert.deepEqual(r.value, ['second:x', 'first:x', 'returned'])
})

test('window operations answer and the title bar carries the drag marker', async () => {
  const r = await session.run(async () => ({
    maximised: await window.fennex.window.isMaximised(),
    marker: getComputedStyle(document.querySelector('header')).getPropertyValue('--fennex-draggable').trim(),
  }))
  assert.deepEqual(r.value, { maximised: false, marker: 'drag' })
})

test('the first subscription to an event is told to the shell, which may then raise it', async () => {
  const r = await session.run(async () => {
    const seen = []
    window.fennex.on('Notice', (v) => seen.push(v))
    for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((done) => setTimeout(done, 20))
    // A second subscription to the same name is not told again.
    window.fennex.on('Notice', (v) => seen.push('again: ' + v))
    await window.fennex.call('Sleep', 200, '')
    return seen
  })
  assert.deepEqual(r.value, ['told once the page listens'])
})

// Another program owning the desktop's clipboard: xclip, in the foreground, serving `content` as
// `target` until it ends. Resolves once the clipboard answers with it.
async function clipboardOwner(content, target) {
  const env = { ...process.env, DISPLAY: display.display }
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i'], { env, stdio: ['pipe', 'ignore', 'ignore'] })
  owner.stdin.end(content)
  for (let i = 0; i < 100; i++) {
    const out = spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', target], { env })
    if (out.status === 0 && Buffer.compare(out.stdout, Buffer.from(content)) === 0) return owner
    await sleep(50)
  }
  owner.kill()
  throw new Error('xclip did not take the clipboard')
}

const readClipboard = () => session.run(async () => await window.fennex.call('ReadClipboard'))

test('the shell reads the clipboard\'s text, none when it holds no text, and gives up on an owner that never answers', async () => {
  const share = '7.43 复制打开抖音，看看 https://v.douyin.com/AbC12/ 😆\n第二行'
  let owner = await clipboardOwner(share, 'UTF8_STRING')
  assert.deepEqual((await readClipboard()).value, 'text:' + share)
  owner.kill()

  owner = await clipboardOwner(Buffer.from([0x89, 0x50, 0x4e, 0x47]), 'image/png')
  assert.deepEqual((await readClipboard()).value, 'text:')
  owner.kill()

  owner = await clipboardOwner('https://b23.tv/x', 'UTF8_STRING')
  owner.kill('SIGSTOP')
  try {
    const started = Date.now()
    const r = await readClipboard()
    const waited = Date.now() - started
    assert.match(r.value, /^error:.*did not answer/)
    assert.ok(waited >= 1900 && waited < 5000, `waited ${waited} ms`)
  } finally {
    owner.kill('SIGKILL')
  }
})
