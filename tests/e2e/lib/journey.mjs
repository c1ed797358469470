// What the user journeys share: the stand-in parsing service and media host, a private session bus
// with a stand-in file manager, the real program started through the WebDriver (with its exit
// status kept), and real pointer and keyboard input aimed at elements of the page.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createInterface } from 'node:readline'
import { dirname, join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDriver } from './webdriver.mjs'
import { click, findWindow, geometry, xdo } from './xinput.mjs'

export const binary = process.env.FENNEX_BINARY
const buildDir = binary && dirname(binary)
export const standinBinary = process.env.FENNEX_STANDIN ?? (buildDir && join(buildDir, 'tools/standin/fennex-standin'))
const fileManagerBinary =
  process.env.FENNEX_FAKE_FILE_MANAGER ?? (buildDir && join(buildDir, 'tests/fennex_fake_file_manager'))
export const output = join(process.env.FENNEX_TEST_OUTPUT || 'test-output', 'journeys')

// Starts a child and resolves with the first line of its standard output that matches pattern.
function startWithLine(program, args, env, pattern, what) {
  const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => { stderr += d })
  const lines = createInterface({ input: child.stdout })
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${stderr}`)), 20000)
    child.on('error', reject)
    child.on('exit', (code) => reject(new Error(`${what} ended with ${code}: ${stderr}`)))
    lines.on('line', (line) => {
      const found = pattern.exec(line)
      if (found) {
        clearTimeout(timer)
        resolve({ child, found, lines })
      }
    })
  })
}

// The stand-in service on a free port, recording every parse request into recordFile.
export async function startStandin(recordFile) {
  const { child, found } = await startWithLine(
    standinBinary,
    ['--port', '0', '--record', recordFile],
    process.env,
    /listening on (http:\/\/127\.0\.0\.1:\d+)$/,
    'the stand-in service',
  )
  return {
    url: found[1],
    media: `${found[1]}/media`,
    // The parse requests it saw, oldest first.
    records: () =>
      readFileSync(recordFile, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line)),
    stop: () => child.kill('SIGTERM'),
  }
}

// A session bus of our own, so that the program's requests to the desktop reach our stand-ins.
export async function startSessionBus() {
  const { child, found } = await startWithLine(
    'dbus-daemon',
    ['--session', '--nofork', '--print-address=1'],
    process.env,
    /^(unix:.*)$/,
    'the session bus',
  )
  return { address: found[1], stop: () => child.kill('SIGTERM') }
}

// The stand-in file manager on that bus: calls() lists what the program asked it to show.
export async function startFileManager(busAddress) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress }
  const { child, lines } = await startWithLine(fileManagerBinary, [], env, /^ready$/, 'the file manager')
  const calls = []
  lines.on('line', (line) => {
    if (line.startsWith('{')) calls.push(JSON.parse(line))
  })
  return {
    calls: () => calls.slice(),
    async waitForCalls(count, ms = 10000) {
      const until = Date.now() + ms
      while (calls.length < count && Date.now() < until) await sleep(50)
      return calls.slice()
    },
    stop: () => child.stdin.end(),
  }
}

// Records, in the page, what passes too quickly to be polled: every notification shown, whether
// the parse button showed its spinner, each value the progress bar showed and when it went, and
// the back-end's events as the page received them, with the page's time (polling from here lags
// by up to a round trip or two).
const installRecorder = () => {
  if (window.__journey) return
  const seen = { toasts: [], spinner: false, progress: [], events: [], barShown: false, barGoneAt: null }
  window.__journey = seen
  for (const name of ['BatchDownloadProgress', 'BatchDownloadComplete', 'AppError', 'AppSuccess']) {
    window.fennex.on(name, (value) => seen.events.push({ name, value, at: Date.now() }))
  }
  const look = () => {
    const toast = document.querySelector('.toast')
    if (toast) {
      const entry = {
        type: [...toast.classList].find((c) => c.startsWith('toast-'))?.slice(6),
        title: toast.querySelector('.toast-title')?.textContent.trim(),
        message: toast.querySelector('.toast-message')?.textContent.trim(),
      }
      const last = seen.toasts[seen.toasts.length - 1]
      if (!last || last.message !== entry.message || last.gone) seen.toasts.push(entry)
    } else if (seen.toasts.length) {
      seen.toasts[seen.toasts.length - 1].gone = true
    }
    if (document.querySelector('.btn-loading')) seen.spinner = true
    const bar = document.querySelector('.batch-download-progress')
    const barShown = Boolean(bar && getComputedStyle(bar).display !== 'none')
    if (barShown) {
      const text = bar.querySelector('.progress-text').textContent.trim()
      if (seen.progress[seen.progress.length - 1] !== text) seen.progress.push(text)
    } else if (seen.barShown) {
      seen.barGoneAt = Date.now()
    }
    seen.barShown = barShown
  }
  new MutationObserver(look).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  })
}

// Starts the real program through WebKitWebDriver. A small wrapper runs it so that its exit
// status and the moment it ended are kept: the driver itself reports neither.
export async function startProgram({ display, scratch, env }) {
  const wrapper = join(scratch, 'run-fennex.sh')
  const exitFile = join(scratch, `exit-${Date.now()}`)
  writeFileSync(
    wrapper,
    '#!/bin/sh\n"$FENNEX_REAL_BINARY" "$@" &\necho $! > "$FENNEX_EXIT_FILE.pid"\nwait $!\nstatus=$?\n' +
      'echo "$status $(date +%s%3N)" > "$FENNEX_EXIT_FILE"\nexit $status\n',
  )
  chmodSync(wrapper, 0o755)
  const driver = await startDriver({
    display,
    env: { ...env, FENNEX_REAL_BINARY: binary, FENNEX_EXIT_FILE: exitFile },
  })
  const session = await driver.newSession(wrapper)
  await session.setScriptTimeout(60000)
  const program = new Program(display, driver, session, exitFile)
  program.splashAtStart = await program.run(() => {
    const splash = document.querySelector('.startup-container')
    return !!splash && getComputedStyle(splash).display !== 'none'
  })
  await program.run(installRecorder)
  program.window = await findWindow(display, 'Fennex')
  return program
}

class Program {
  constructor(display, driver, session, exitFile) {
    this.display = display
    this.driver = driver
    this.session = session
    this.exitFile = exitFile
  }

  // Runs an async function's source in the page and returns its value.
  async run(body, ...args) {
    const r = await this.session.run(typeof body === 'function' ? body.toString() : body, ...args)
    assert.equal(r.ok, true, `script in the page failed: ${JSON.stringify(r)}`)
    return r.value
  }

  // Polls a predicate in the page until it gives something truthy; fails with message otherwise.
  async waitFor(predicate, message, ms = 15000, ...args) {
    const value = await this.run(
      `async (ms, ...args) => {
        const test = ${predicate.toString()}
        const until = performance.now() + ms
        for (;;) {
          const value = await test(...args)
          if (value || performance.now() > until) return value ?? null
          await new Promise((resolve) => setTimeout(resolve, 50))
        }
      }`,
      ms,
      ...args,
    )
    assert.ok(value, message)
    return value
  }

  recorded() {
    return this.run(() => JSON.parse(JSON.stringify(window.__journey)))
  }

  async toasts() {
    return (await this.recorded()).toasts
  }

  async waitForToast(message, ms = 15000) {
    const until = Date.now() + ms
    while (Date.now() < until) {
      const toasts = await this.toasts()
      const found = toasts.find((t) => t.message === message)
      if (found) return found
      await sleep(100)
    }
    assert.fail(`no notification "${message}"; seen: ${JSON.stringify(await this.toasts())}`)
  }

  text(selector) {
    return this.run((s) => document.querySelector(s)?.textContent.trim() ?? null, selector)
  }

  // Where on the screen the centre of the index-th element matching selector is, once nothing
  // covers that point (a dialog still fading out would take the click).
  async pointOf(selector, index = 0) {
    const found = await this.waitFor(
      (s, i) => {
        const el = document.querySelectorAll(s)[i]
        if (!el) return { missing: true }
        el.scrollIntoView({ block: 'nearest' })
        const r = el.getBoundingClientRect()
        const x = r.x + r.width / 2
        const y = r.y + r.height / 2
        const top = document.elementFromPoint(x, y)
        if (!top || !el.contains(top)) return null
        return { x, y }
      },
      `${selector} [${index}] is not there or stays covered`,
      5000,
      selector,
      index,
    )
    assert.ok(!found.missing, `no element ${selector} [${index}]`)
    const g = geometry(this.display, this.window)
    return { x: Math.round(g.x + found.x), y: Math.round(g.y + found.y) }
  }

  // A real click with the pointer on an element of the page; gives the moment of the press.
  async click(selector, index = 0) {
    const p = await this.pointOf(selector, index)
    return click(this.display, p.x, p.y)
  }

  async hover(selector) {
    const p = await this.pointOf(selector)
    xdo(this.display, 'mousemove', p.x, p.y)
    await sleep(500)
  }

  // Opens one of the menu's items (they show only while the pointer is over the menu).
  async openMenuItem(label) {
    await this.hover('.settings-menu .menu-btn')
    await this.click(`.settings-menu .menu-item-btn[aria-label="${label}"]`)
  }

  // Keystrokes into a text field through the driver (xdotool loses characters it has to remap).
  async fill(selector, text) {
    const element = await this.session.findElement(selector)
    await this.session.clear(element)
    await this.session.sendKeys(element, text)
  }

  // Puts text on the clipboard and pastes it into a text field with real keys, as a user pastes
  // a share link.
  async paste(selector, text) {
    await this.run((t) => navigator.clipboard.writeText(t), text)
    await this.click(selector)
    await this.waitFor((s) => document.activeElement === document.querySelector(s), `the click did not focus ${selector}`, 2000, selector)
    xdo(this.display, 'key', 'ctrl+a', 'ctrl+v')
    await this.waitFor((s, t) => document.querySelector(s).value === t, `pasting into ${selector} failed`, 5000, selector, text)
  }

  async pressEnter(selector) {
    await this.session.sendKeys(await this.session.findElement(selector), '\uE007')
  }

  async screenshot(name) {
    mkdirSync(output, { recursive: true })
    const png = await this.session.screenshot()
    assert.ok(png.length > 10000, `screenshot of ${png.length} bytes`)
    writeFileSync(join(output, `${name}.png`), png)
  }

  // How the program ended: { status, at } once it has, else null.
  exit() {
    if (!existsSync(this.exitFile)) return null
    const text = readFileSync(this.exitFile, 'utf8').trim()
    if (!text) return null
    const [status, at] = text.split(' ').map(Number)
    return { status, at }
  }

  async waitForExit(ms) {
    const until = Date.now() + ms
    while (Date.now() < until) {
      const ended = this.exit()
      if (ended) return ended
      await sleep(50)
    }
    return null
  }

  // Ends the session and makes sure the program has gone, so that the next start is not taken
  // for a second instance.
  async stop() {
    await this.session.close()
    if (!(await this.waitForExit(5000))) {
      try {
        process.kill(Number(readFileSync(`${this.exitFile}.pid`, 'utf8')), 'SIGKILL')
      } catch {}
      await this.waitForExit(5000)
    }
    await this.driver.stop()
  }
}

// A GTK file chooser of the program, answered with real keystrokes: the home folder first (a
// folder chooser opened on "Recent" has its Open button disabled), then the location typed
// whole and Return. xdotool types unshifted characters reliably: keep paths to those.
export async function answerFileChooser(display, title, path) {
  assert.match(path, /^[a-z0-9/ ._-]+$/, 'a path xdotool can type')
  const dialog = await findWindow(display, title)
  xdo(display, 'windowactivate', '--sync', dialog)
  await sleep(300)
  xdo(display, 'key', 'alt+Home')
  await sleep(500)
  xdo(display, 'key', 'ctrl+l')
  await sleep(200)
  xdo(display, 'key', 'ctrl+a', 'BackSpace')
  xdo(display, 'type', '--delay', '15', path)
  await sleep(500)
  xdo(display, 'key', 'Return')
  return dialog
}
