// A real browser plays and seeks a video through the program's loopback proxy: Chromium's video
// element points at http://localhost:<port>/videoProxy?link=<address of an MP4>&token=<secret>, and the proxy
// (started by App's own start-up hook in fennex_proxy_host) fetches it from a media host that
// serves byte ranges.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from '../../frontend/node_modules/playwright-core/index.mjs'

const here = dirname(fileURLToPath(import.meta.url))
// The proxy host's secret for this run, as the program's page carries it.
const TOKEN = randomBytes(16).toString('hex')
const video = readFileSync(resolve(here, '../../tools/standin/media/sample.mp4'))
const hostProgram =
  process.env.FENNEX_PROXY_HOST ??
  (process.env.FENNEX_BRIDGE_HOST && join(dirname(process.env.FENNEX_BRIDGE_HOST), 'fennex_proxy_host'))

const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
  ],
}

let media, host, browser, scratch, proxyPort
const mediaRequests = []
const pieceBytes = Math.ceil(video.length * 0.4)

// An ordinary media host: the file whole, or one byte range of it as 206.
function startMediaHost() {
  const server = createServer((request, response) => {
    mediaRequests.push({ url: request.url, headers: request.headers })
    const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes' }
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '')
    if (!range || (range[1] === '' && range[2] === '')) {
      response.writeHead(200, { ...headers, 'Content-Length': video.length })
      return response.end(video)
    }
    let first = range[1] === '' ? video.length - Number(range[2]) : Number(range[1])
    let last = range[1] === '' || range[2] === '' ? video.length - 1 : Math.min(Number(range[2]), video.length - 1)
    first = Math.max(first, 0)
    // Like many media hosts, it answers a long range with a piece of it, so that the player has
    // to come back with ranges of its own for the rest.
    last = Math.min(last, first + pieceBytes - 1)
    if (first > last) {
      response.writeHead(416, { 'Content-Range': `bytes */${video.length}` })
      return response.end()
    }
    response.writeHead(206, {
      ...headers,
      'Content-Range': `bytes ${first}-${last}/${video.length}`,
      'Content-Length': last - first + 1,
    })
    response.end(video.subarray(first, last + 1))
  })
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)))
}

// Starts the proxy host and reads the port that the start-up hook announces.
function startProxyHost() {
  const child = spawn(hostProgram, [], {
    env: { ...process.env, APPDATA: scratch, FENNEX_KEY_STORE: 'file', FENNEX_PROXY_TOKEN: TOKEN },
    stdio: ['pipe', 'ignore', 'pipe'],
  })
  return new Promise((done, fail) => {
    let text = ''
    const timer = setTimeout(() => fail(new Error(`no port line from the proxy host: ${text}`)), 60000)
    child.stderr.on('data', (chunk) => {
      text += chunk
      const found = /video proxy server port: (\d+)\n/.exec(text)
      if (found) {
        clearTimeout(timer)
        done({ child, port: Number(found[1]), stderr: () => text })
      }
    })
    child.on('error', fail)
    child.on('exit', (code) => fail(new Error(`the proxy host ended with ${code}: ${text}`)))
  })
}

before(async () => {
  assert.ok(hostProgram, 'set FENNEX_PROXY_HOST or FENNEX_BRIDGE_HOST to find fennex_proxy_host')
  scratch = mkdtempSync(join(tmpdir(), 'fennex-proxy-e2e-'))
  media = await startMediaHost()
  host = await startProxyHost()
  proxyPort = host.port
  browser = await chromium.launch(LAUNCH)
})

after(async () => {
  await browser?.close()
  if (host) {
    const ended = new Promise((done) => host.child.once('exit', done))
    host.child.stdin.end() // the shut-down hook runs and the host ends
    assert.equal(await ended, 0, host.stderr())
  }
  media?.close()
  if (scratch) rmSync(scratch, { recursive: true, force: true })
})

test('a video element plays and seeks a video through the loopback proxy', { timeout: 120000 }, async (t) => {
  const address = `http://127.0.0.1:${media.address().port}/media/sample.mp4?sig=a%2Bb&x=1`
  const source = `http://localhost:${proxyPort}/videoProxy?link=${encodeURIComponent(address)}&token=${TOKEN}`
  const page = await browser.newPage()
  try {
    await page.setContent(`<video id="v" muted preload="auto" src="${source}"></video>`)
    const wait = { timeout: 60000, polling: 50 }

    // Playback: metadata, then the clock advancing while playing.
    await page.waitForFunction(() => document.getElementById('v').readyState >= 1, null, wait)
    const duration = await page.evaluate(() => document.getElementById('v').duration)
    assert.ok(Math.abs(duration - 4) < 0.2, `duration ${duration}`)
    await page.evaluate(() => document.getElementById('v').play())
    await page.waitForFunction(() => document.getElementById('v').currentTime > 0.5, null, wait)
    const error = await page.evaluate(() => document.getElementById('v').error?.message ?? null)
    assert.equal(error, null)

    // Seeking: the element lands at the new time and goes on playing from there.
    await page.evaluate(() => {
      const v = document.getElementById('v')
      v.pause()
      window.seekDone = false
      v.addEventListener('seeked', () => (window.seekDone = true), { once: true })
      v.currentTime = 3
    })
    await page.waitForFunction(() => window.seekDone, null, wait)
    const landed = await page.evaluate(() => document.getElementById('v').currentTime)
    assert.ok(Math.abs(landed - 3) < 0.1, `seeked to ${landed}`)
    await page.evaluate(() => document.getElementById('v').play())
    await page.waitForFunction(
      () => document.getElementById('v').currentTime > 3.3 || document.getElementById('v').ended,
      null,
      wait,
    )
  } finally {
    await page.close()
  }

  // The media host saw the proxy's requests: the address intact, ranged, with its own origin;
  // the later pieces were asked for by range.
  const ranges = mediaRequests.map((r) => r.headers.range)
  t.diagnostic(`media host requests: ${ranges.join(', ')}`)
  assert.ok(ranges.some((range) => /^bytes=[1-9]\d*-/.test(range ?? '')), `ranges ${ranges}`)
  const origin = `http://127.0.0.1:${media.address().port}`
  for (const request of mediaRequests) {
    assert.equal(request.url, '/media/sample.mp4?sig=a%2Bb&x=1')
    assert.match(request.headers.range ?? '', /^bytes=\d+-\d*$/)
    assert.equal(request.headers.origin, origin)
    assert.equal(request.headers.referer, `${origin}/`)
    assert.match(request.headers['user-agent'], /^Mozilla\/5\.0 \(Windows NT 10\.0; Win64; x64\)/)
    assert.equal(request.headers.cookie, undefined)
  }
})
