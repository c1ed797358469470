// The built page in the real program: it loads whole, its start-up calls reach the back-end, no
// script fails from load until the splash has gone, and a screenshot shows the window as it is.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from './lib/display.mjs'
import { startDriver } from './lib/webdriver.mjs'
import { findWindow } from './lib/xinput.mjs'

const binary = process.env.FENNEX_BINARY
const output = process.env.FENNEX_TEST_OUTPUT || 'test-output'
const PROBE = 'fennex-smoke-probe'
let display, driver, session, folders

// Records, in the page, every uncaught error, unhandled rejection, failed element load and
// console error or warning (Vue reports errors in its own handlers only through the console).
const installCapture = async () => {
  if (window.__smokeErrors) return 'already installed'
  const errors = []
  Object.defineProperty(window, '__smokeErrors', { value: errors })
  window.addEventListener(
    'error',
    (e) => {
      const el = e.target
      if (el instanceof Element) errors.push(`failed to load <${el.localName}> ${el.src || el.href || ''}`)
      else errors.push(`error: ${e.message} at ${e.filename}:${e.lineno}:${e.colno}`)
    },
    true, // element load errors do not bubble; the capture phase sees them
  )
  window.addEventListener('unhandledrejection', (e) => errors.push(`unhandled rejection: ${String(e.reason)}`))
  for (const level of ['error', 'warn']) {
    const original = console[level].bind(console)
    console[level] = (...args) => {
      errors.push(`console.${level}: ${args.map(String).join(' ')}`)
      original(...args)
    }
  }
  return document.readyState
}

const inPage = async (body, ...args) => {
  const r = await session.run(body, ...args)
  assert.equal(r.ok, true, `script in the page failed: ${JSON.stringify(r)}`)
  return r.value
}

before(async () => {
  assert.ok(binary, 'FENNEX_BINARY names the program')
  display = await startDisplay()
  folders = {
    XDG_RUNTIME_DIR: mkdtempSync(join(tmpdir(), 'fennex-runtime-')),
    APPDATA: mkdtempSync(join(tmpdir(), 'fennex-data-')),
  }
  driver = await startDriver({
    display: display.display,
    env: {
      ...folders,
      // A closed port: the service never answers, so the page must show the not-ready state.
      FENNEX_SERVICE_URL: 'http://127.0.0.1:9',
      // Keep the key's protection off any desktop keyring this machine may have.
      FENNEX_KEY_STORE: 'file',
    },
  })
  session = await driver.newSession(binary)
  await session.setScriptTimeout(20000)
  // First thing once the session stands, while the splash still covers the page.
  const state = await inPage(installCapture)
  assert.notEqual(state, 'already installed')
})

after(async () => {
  await session?.close()
  await driver?.stop()
  await display?.stop()
  for (const dir of Object.values(folders ?? {})) rmSync(dir, { recursive: true, force: true })
})

test('the capture records errors of every kind this web view raises', async () => {
  // Without this the "no errors" test below could pass with a capture that never fires.
  const seen = await inPage(async (probe) => {
    setTimeout(() => {
      throw new Error(probe)
    })
    Promise.reject(new Error(probe))
    console.error(probe)
    const img = document.createElement('img')
    const failed = new Promise((resolve) => img.addEventListener('error', resolve))
    img.src = `/assets/${probe}.png`
    document.body.append(img)
    await failed
    img.remove()
    await new Promise((resolve) => setTimeout(resolve, 200))
    // Take out the probe's own entries only; anything else stays for the last test to report.
    const errors = window.__smokeErrors
    const caught = errors.filter((e) => e.includes(probe))
    const others = errors.filter((e) => !e.includes(probe))
    errors.splice(0, errors.length, ...others)
    return caught
  }, PROBE)
  assert.equal(seen.length, 4, JSON.stringify(seen))
  assert.ok(seen.some((e) => e.startsWith('error: ') && e.includes(PROBE)), JSON.stringify(seen))
  assert.ok(seen.some((e) => e.startsWith('unhandled rejection: ') && e.includes(PROBE)), JSON.stringify(seen))
  assert.ok(seen.some((e) => e === `console.error: ${PROBE}`), JSON.stringify(seen))
  assert.ok(seen.some((e) => e.startsWith('failed to load <img>') && e.includes(PROBE)), JSON.stringify(seen))
})

test('the window shows the page with its three panels and the not-ready status', async () => {
  await findWindow(display.display, 'Fennex')
  const page = await inPage(async () => ({
    titles: [...document.querySelectorAll('.panel .panel-title')].map((e) => e.textContent.trim()),
    panels: [...document.querySelectorAll('main.main-content > .panel')].map((e) => e.localName),
    status: document.querySelector('.status-text')?.textContent.trim(),
    bridge: typeof window.fennex?.call,
  }))
  assert.deepEqual(page.titles, ['输入解析', '下载链接', '实时预览'])
  assert.deepEqual(page.panels, ['aside', 'section', 'aside'])
  assert.equal(page.bridge, 'function')
  assert.equal(page.status, '系统未就绪')
})

test('the start-up operations answer the page: not ready, a listening proxy port, no key', async () => {
  // The page called these at mount; the same calls now, queued behind them, show what it got.
  const answers = await inPage(async () => ({
    ready: await window.fennex.call('IsReady'),
    port: await window.fennex.call('GetAvailablePort'),
    key: await window.fennex.call('GetApikey'),
    token: window.fennex.proxyToken,
    status: document.querySelector('.status-text').textContent.trim(),
  }))
  assert.equal(answers.ready, false)
  assert.equal(answers.key, '')
  assert.ok(Number.isInteger(answers.port) && answers.port > 0 && answers.port < 65536, `port ${answers.port}`)
  assert.equal(answers.status, '系统未就绪')
  // The page builds video addresses from this port and the run's token: the proxy listens there,
  // refuses a caller without the token and hears one with it.
  assert.match(answers.token, /^[0-9a-f]{32}$/)
  const stranger = await fetch(`http://127.0.0.1:${answers.port}/videoProxy?link=`)
  assert.equal(stranger.status, 403, await stranger.text())
  const page = await fetch(`http://127.0.0.1:${answers.port}/videoProxy?link=&token=${answers.token}`)
  assert.equal(page.status, 400, await page.text())
})

test('every file of the page loads: script, style sheet, icon and each picture', async () => {
  const files = await inPage(async () => {
    const images = [...document.images]
    await Promise.all(images.map((img) => img.decode().catch(() => {})))
    const addresses = [
      ...[...document.querySelectorAll('script[src]')].map((e) => e.src),
      ...[...document.querySelectorAll('link[href]')].map((e) => e.href),
      ...images.map((img) => img.src),
    ]
    const fetched = await Promise.all(
      addresses.map(async (url) => {
        try {
          const r = await fetch(url)
          const bytes = (await r.arrayBuffer()).byteLength
          return { url, status: r.status, bytes, type: r.headers.get('content-type') }
        } catch (e) {
          return { url, error: String(e) }
        }
      }),
    )
    const icon = new Image()
    icon.src = document.querySelector('link[rel="icon"]').href
    const iconWidth = await icon.decode().then(() => icon.naturalWidth, () => 0)
    return {
      fetched,
      iconWidth,
      sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => ({
        href: l.href,
        rules: l.sheet ? l.sheet.cssRules.length : -1,
      })),
      images: images.map((img) => ({ src: img.src, complete: img.complete, width: img.naturalWidth })),
    }
  })
  assert.ok(files.fetched.length >= 4, JSON.stringify(files.fetched))
  for (const f of files.fetched) {
    assert.equal(f.status, 200, JSON.stringify(f))
    assert.ok(f.bytes > 0, JSON.stringify(f))
  }
  const typeOf = (suffix) => files.fetched.find((f) => f.url.endsWith(suffix))?.type ?? ''
  assert.match(typeOf('.js'), /javascript/)
  assert.match(typeOf('.css'), /^text\/css/)
  assert.ok(files.iconWidth > 0, 'favicon.ico decodes')
  assert.ok(files.sheets.length >= 1)
  for (const s of files.sheets) assert.ok(s.rules > 0, `style sheet ${s.href} has ${s.rules} rules`)
  assert.ok(files.images.length >= 5, JSON.stringify(files.images))
  // Resource timings would be the easier source, but WebKitGTK keeps none for the page's own scheme.
  for (const img of files.images) {
    assert.ok(img.complete && img.width > 0, `picture not shown: ${JSON.stringify(img)}`)
  }
})

test('the splash goes, no script error happened, and the window is saved as a picture', async () => {
  const gone = await inPage(async () => {
    const splash = document.querySelector('.startup-container')
    const until = performance.now() + 6000
    while (performance.now() < until) {
      if (!splash || getComputedStyle(splash).display === 'none') return performance.now()
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    return -1
  })
  assert.ok(gone > 0, 'the splash still covers the page after 6 s')
  await sleep(300)
  const errors = await inPage(async () => window.__smokeErrors.slice())
  assert.deepEqual(errors, [], `the driver and program said:\n${driver.log()}`)
  mkdirSync(output, { recursive: true })
  const png = await session.screenshot()
  assert.ok(png.length > 10000, `screenshot of ${png.length} bytes`)
  writeFileSync(join(output, 'page-real-window.png'), png)
})
