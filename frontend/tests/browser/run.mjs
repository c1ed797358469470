// Browser tests of the built page in Debian's Chromium, driven by playwright-core with a fake
// bridge: layout, animation timing and interaction that only a real engine shows. Screenshots go
// to test-output/page/ at the repository root. Exits non-zero when any case fails.
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { chromium } from 'playwright-core'
import { FAKE_PROXY_TOKEN, installFakeBridge } from './fake-bridge.js'
import { makeMedia } from './media.mjs'
import { startServer } from './server.mjs'
import { cases } from './cases.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const frontend = resolve(here, '../..')
const screenshots = resolve(frontend, '../test-output/page')
const only = process.argv[2] ? new RegExp(process.argv[2]) : null

const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  // Playwright hides scroll bars in headless mode by default; the page must hide them itself.
  ignoreDefaultArgs: ['--hide-scrollbars'],
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
}

async function main() {
  await build({ root: frontend, logLevel: 'warn' })
  await mkdir(screenshots, { recursive: true })
  const scratch = await mkdtemp(join(tmpdir(), 'fennex-page-'))
  const media = await makeMedia(scratch)
  const server = await startServer({
    root: join(frontend, 'dist'),
    clipPath: media.clipPath,
    thumbnailPath: media.thumbnailPath,
    proxyToken: FAKE_PROXY_TOKEN,
  })
  const browser = await chromium.launch(LAUNCH)
  const base = `http://127.0.0.1:${server.port}/`

  const results = []
  try {
    for (const testCase of cases) {
      if (only && !only.test(testCase.name)) continue
      const context = await browser.newContext({ viewport: testCase.viewport ?? { width: 1300, height: 768 } })
      const page = await context.newPage()
      const pageErrors = []
      page.on('pageerror', (error) => pageErrors.push(`page error: ${error.message}`))
      // A thumbnail the proxy could not make (415) is the page's placeholder, not an error of the
      // page, though the browser logs its failed load.
      page.on('console', (message) => {
        if (message.type() !== 'error') return
        const thumbnail = new URL(message.location().url || 'about:blank').pathname === '/thumbnail'
        if (thumbnail && message.text().includes('status of 415')) return
        pageErrors.push(`console error: ${message.text()}`)
      })
      const started = Date.now()
      const thumbnailsBefore = server.thumbnailRequests.length
      const env = {
        page,
        port: server.port,
        media,
        // The addresses this case's page asked thumbnails for.
        thumbnailRequests: () => server.thumbnailRequests.slice(thumbnailsBefore),
        shot: (name) => page.screenshot({ path: join(screenshots, `${name}.png`) }),
        // Loads the page with the fake bridge; by default waits until the splash has gone.
        async open(config = {}, { waitForSplash = true } = {}) {
          const bridgeConfig = { port: server.port, proxyToken: FAKE_PROXY_TOKEN, ...config }
          await page.addInitScript(installFakeBridge, bridgeConfig)
          await page.goto(base)
          if (waitForSplash) {
            await page.waitForFunction(
              () => getComputedStyle(document.querySelector('.startup-container')).visibility === 'hidden',
            )
          }
        },
      }
      try {
        await testCase.run(env)
        if (pageErrors.length) throw new Error(pageErrors.join('\n'))
        results.push({ name: testCase.name, ok: true, ms: Date.now() - started })
        console.log(`  ✓ ${testCase.name} (${Date.now() - started} ms)`)
      } catch (error) {
        results.push({ name: testCase.name, ok: false, error })
        console.log(`  ✗ ${testCase.name}\n      ${String(error.stack ?? error).split('\n').join('\n      ')}`)
      } finally {
        await context.close()
      }
    }
  } finally {
    await browser.close()
    await server.close()
    await rm(scratch, { recursive: true, force: true })
  }

  const failed = results.filter((r) => !r.ok)
  console.log(`\nbrowser tests: ${results.length - failed.length} passed, ${failed.length} failed`)
  console.log(`screenshots: ${screenshots}`)
  if (results.length === 0) {
    console.log('no test case matched')
    process.exitCode = 1
  }
  if (failed.length) process.exitCode = 1
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})
