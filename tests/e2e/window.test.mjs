// The frameless window with real input under a window manager: size and place, the drag region,
// the window buttons, the resize bands.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from './lib/display.mjs'
import { startDriver } from './lib/webdriver.mjs'
import { findWindow, geometry, screenSize, drag, click } from './lib/xinput.mjs'

const host = process.env.FENNEX_BRIDGE_HOST
const output = process.env.FENNEX_TEST_OUTPUT || 'test-output'
let display, driver, session, win

const rectOf = async (selector) =>
  (await session.run(async (s) => {
    const r = document.querySelector(s).getBoundingClientRect()
    return { x: r.x, y: r.y, width: r.width, height: r.height }
  }, selector)).value

const maximised = async () => (await session.run(async () => window.fennex.window.isMaximised())).value

before(async () => {
  display = await startDisplay()
  driver = await startDriver({ display: display.display })
  session = await driver.newSession(host)
  await session.setScriptTimeout(20000)
  win = await findWindow(display.display, 'Fennex')
  await sleep(2500) // the splash covers the page for two seconds
})

after(async () => {
  await session?.close()
  await driver?.stop()
  await display?.stop()
})

test('the window opens at 1300 x 768, centred', async () => {
  const g = geometry(display.display, win)
  const screen = screenSize(display.display)
  assert.equal(g.width, 1300)
  assert.equal(g.height, 768)
  assert.ok(Math.abs(g.x - (screen.width - 1300) / 2) <= 2, `x ${g.x}`)
  assert.ok(Math.abs(g.y - (screen.height - 768) / 2) <= 2, `y ${g.y}`)
  mkdirSync(output, { recursive: true })
  writeFileSync(`${output}/window-default.png`, await session.screenshot())
})

test('pressing on the title bar and moving moves the window', async () => {
  const before = geometry(display.display, win)
  const header = await rectOf('header')
  const logo = await rectOf('.logo')
  // A point of the bar right of the logo, away from the buttons.
  const x = before.x + logo.x + logo.width + 200
  const y = before.y + header.y + header.height / 2
  await drag(display.display, x, y, -120, 60)
  const after = geometry(display.display, win)
  assert.ok(Math.abs(after.x - (before.x - 120)) <= 4, `moved to ${after.x},${after.y} from ${before.x},${before.y}`)
  assert.ok(Math.abs(after.y - (before.y + 60)) <= 4, `moved to ${after.x},${after.y} from ${before.x},${before.y}`)
})

test('a press and release on a window button in the drag region clicks it', async () => {
  const g = geometry(display.display, win)
  const button = await rectOf('.window-btn-maximize')
  assert.equal(await maximised(), false)
  await click(display.display, g.x + button.x + button.width / 2, g.y + button.y + button.height / 2)
  assert.equal(await maximised(), true)
  const big = geometry(display.display, win)
  const again = await rectOf('.window-btn-maximize')
  await click(display.display, big.x + again.x + again.width / 2, big.y + again.y + again.height / 2)
  assert.equal(await maximised(), false)
  assert.equal(geometry(display.display, win).width, 1300)
})

test('a press in the edge band resizes the window', async () => {
  const before = geometry(display.display, win)
  await drag(display.display, before.x + before.width - 3, before.y + before.height / 2, 80, 0)
  const after = geometry(display.display, win)
  assert.ok(Math.abs(after.width - (before.width + 80)) <= 4, `width ${after.width} from ${before.width}`)
  assert.equal(after.x, before.x)
})
