// A second start of the real program: it brings the running window back and ends at once.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from './lib/display.mjs'
import { startDriver } from './lib/webdriver.mjs'
import { findWindow, xdo } from './lib/xinput.mjs'

const binary = process.env.FENNEX_BINARY
let display, runtimeDir, env

// Runs the program to its end; returns its status, its standard error and how long it took.
function runOnce(extraEnv = {}) {
  return new Promise((resolve) => {
    const started = Date.now()
    const child = spawn(binary, [], { env: { ...env, ...extraEnv }, stdio: ['ignore', 'ignore', 'pipe'] })
    let stderr = ''
    child.stderr.on('data', (d) => { stderr += d })
    const killer = setTimeout(() => child.kill('SIGKILL'), 20000)
    child.on('exit', (code) => {
      clearTimeout(killer)
      resolve({ code, stderr, ms: Date.now() - started })
    })
  })
}

const activeWindow = () => xdo(display.display, 'getactivewindow').trim()

before(async () => {
  display = await startDisplay()
  runtimeDir = mkdtempSync(join(tmpdir(), 'fennex-runtime-'))
  env = {
    ...process.env,
    DISPLAY: display.display,
    XDG_RUNTIME_DIR: runtimeDir,
    APPDATA: mkdtempSync(join(tmpdir(), 'fennex-data-')),
    FENNEX_SERVICE_URL: 'http://127.0.0.1:9',
  }
})

after(async () => {
  await display?.stop()
  for (const dir of [runtimeDir, env?.APPDATA]) if (dir) rmSync(dir, { recursive: true, force: true })
})

test('a second start restores a minimised or maximised first window and ends silently', async () => {
  const driver = await startDriver({ display: display.display, env })
  const session = await driver.newSession(binary)
  await session.setScriptTimeout(20000)
  let pid
  try {
    const win = await findWindow(display.display, 'Fennex')
    pid = Number(xdo(display.display, 'getwindowpid', win).trim())

    xdo(display.display, 'windowminimize', win)
    await sleep(500)
    const second = await runOnce()
    assert.equal(second.code, 0)
    assert.equal(second.stderr, '')
    assert.ok(second.ms < 5000, `took ${second.ms} ms`)
    await sleep(500)
    assert.equal(activeWindow(), win)
    assert.ok(xdo(display.display, 'search', '--onlyvisible', '--name', '^Fennex$').includes(win))

    await session.run(async () => window.fennex.window.toggleMaximise())
    await sleep(500)
    assert.equal((await session.run(async () => window.fennex.window.isMaximised())).value, true)
    const third = await runOnce()
    assert.equal(third.code, 0)
    assert.equal(third.stderr, '')
    await sleep(500)
    assert.equal((await session.run(async () => window.fennex.window.isMaximised())).value, false)
    assert.equal(activeWindow(), win)
  } finally {
    await session.close()
    await driver.stop()
    // The next test needs the guard free. Closing the session ends the program; on a loaded
    // machine the driver may give up first and leave it running, so it is ended here if need be.
    if (pid && !(await ended(pid, 20000))) {
      console.log(`# the first instance (${pid}) was still running 20 s after its session closed`)
      process.kill(pid, 'SIGKILL')
    }
  }
})

// Whether the process ends within ms. An ended process whose parent has not collected it yet is
// a zombie: it holds no lock any more.
async function ended(pid, ms) {
  const until = Date.now() + ms
  while (Date.now() < until) {
    let stat
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    } catch {
      return true
    }
    if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) return true
    await sleep(100)
  }
  return false
}

test('with the guard held and no Fennex window, a start reports the failure after about a second', async () => {
  const lock = join(runtimeDir, 'Fennex_SingleInstance_Mutex.lock')
  // Its own process group: the lock is held by flock's child too. The previous test's instance
  // may still be ending and holding the lock, so the holder waits for it and says when it has it.
  const holder = spawn('flock', ['-w', '30', lock, 'sh', '-c', 'echo held; exec sleep 30'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  })
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve)
    holder.once('exit', (code) => reject(new Error(`the lock holder ended with ${code}`)))
  })
  // A window of our class whose title differs only in letter case is found but is not ours...
  const other = spawn('xmessage', ['-title', 'fennex', 'another program'], { env, stdio: 'ignore' })
  // ...and neither is another program's window titled exactly Fennex (a folder of that name in a
  // file manager).
  let folder
  try {
    const otherId = await findWindow(display.display, 'fennex')
    xdo(display.display, 'set_window', '--class', 'Fennex', otherId)
    // xdotool matches titles regardless of case, so this one comes after the first was found.
    folder = spawn('xmessage', ['-title', 'Fennex', 'a folder named Fennex'], { env, stdio: 'ignore' })
    await sleep(800)
    const r = await runOnce()
    assert.equal(r.code, 0)
    assert.equal(r.stderr, 'Found existing instance but failed to focus window: \n')
    assert.ok(r.ms >= 950 && r.ms < 4000, `took ${r.ms} ms`)
    other.kill()
    await sleep(300)
    const alone = await runOnce()
    assert.equal(
      alone.stderr,
      'Found existing instance but failed to focus window: no top-level window of class "Fennex" is titled "Fennex"\n',
    )
  } finally {
    other.kill()
    folder?.kill()
    try {
      process.kill(-holder.pid, 'SIGKILL')
    } catch {
      // Already ended; whatever failed above is the error to see.
    }
  }
  await sleep(300)
})

test('after the first instance has ended, a new start runs normally', async () => {
  const child = spawn(binary, [], { env, stdio: 'ignore' })
  try {
    await findWindow(display.display, 'Fennex')
  } finally {
    child.kill('SIGTERM')
  }
  await new Promise((resolve) => child.on('exit', resolve))
  const again = spawn(binary, [], { env, stdio: 'ignore' })
  try {
    await findWindow(display.display, 'Fennex')
  } finally {
    again.kill('SIGTERM')
  }
})
