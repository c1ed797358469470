// The journeys with the parsing service down: the start says the system is not ready, and a parse
// tells the user the request failed.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startDisplay } from './lib/display.mjs'
import { binary, startProgram } from './lib/journey.mjs'

let display, scratch, program

before(async () => {
  assert.ok(binary, 'FENNEX_BINARY names the program')
  scratch = mkdtempSync(join(tmpdir(), 'fennex-offline-'))
  display = await startDisplay()
  const env = {
    XDG_RUNTIME_DIR: join(scratch, 'runtime'),
    APPDATA: join(scratch, 'data'),
    FENNEX_SERVICE_URL: 'http://127.0.0.1:9', // nothing listens there
    FENNEX_KEY_STORE: 'file',
  }
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 })
  mkdirSync(env.APPDATA)
  program = await startProgram({ display: display.display, scratch, env })
})

after(async () => {
  await program?.stop()
  await display?.stop()
  if (scratch) rmSync(scratch, { recursive: true, force: true })
})

test('1. start with the service down: the splash, then "系统未就绪"', async () => {
  assert.equal(program.splashAtStart, true)
  await program.waitFor(
    () => getComputedStyle(document.querySelector('.startup-container')).display === 'none',
    'the splash never went',
  )
  assert.equal(await program.text('.status-text'), '系统未就绪')
  await program.screenshot('01-start-service-down')
})

test('3. parse with the service unreachable: the request-failed notification, no result', async () => {
  await program.paste('#link-input', 'https://v.douyin.com/fennex-video/')
  await program.click('.main-content > aside:first-child .btn-primary')
  const toast = await program.waitForToast('请求失败,请检查网络连接')
  assert.equal(toast.type, 'error')
  assert.equal(await program.run(() => document.querySelectorAll('.link-item, .info-card').length), 0)
  assert.equal(await program.run(() => document.querySelector('.main-content > aside:first-child .btn-primary').disabled), false)
  await program.screenshot('03-service-unreachable')
})
