// A small WebDriver client for WebKitGTK's driver, enough to start the program and run script in it.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { setTimeout as sleep } from 'node:timers/promises'

async function freePort() {
  return new Promise((resolve) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

export async function startDriver({ display, env = {} }) {
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, DISPLAY: display, FENNEX_AUTOMATION: '1', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let log = ''
  driver.stderr.on('data', (d) => { log += d })
  const base = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/status`)
      if (r.ok) break
    } catch {}
    await sleep(100)
  }
  const request = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await r.json()
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }
  return {
    log: () => log,
    async newSession(binary) {
      const value = await request('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
      })
      return new Session(request, value.sessionId)
    },
    async stop() {
      driver.kill()
      await sleep(100)
    },
  }
}

export class Session {
  constructor(request, id) {
    this.request = request
    this.id = id
  }
  // Runs body (an async function's source taking no arguments) in the page and returns its result.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${body})(...args)).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }))`
    const result = await this.request('POST', `/session/${this.id}/execute/async`, { script, args })
    return result
  }
  // The first element matching a CSS selector, as the driver names it.
  async findElement(selector) {
    const value = await this.request('POST', `/session/${this.id}/element`, { using: 'css selector', value: selector })
    return Object.values(value)[0]
  }
  // Keystrokes into an element, through the driver: text as typed, '\uE007' for Enter.
  async sendKeys(element, text) {
    await this.request('POST', `/session/${this.id}/element/${element}/value`, { text })
  }
  async clear(element) {
    await this.request('POST', `/session/${this.id}/element/${element}/clear`, {})
  }
  async setScriptTimeout(ms) {
    await this.request('POST', `/session/${this.id}/timeouts`, { script: ms })
  }
  async screenshot() {
    return Buffer.from(await this.request('GET', `/session/${this.id}/screenshot`), 'base64')
  }
  async close() {
    try {
      await this.request('DELETE', `/session/${this.id}`)
    } catch {}
  }
}
