// Real input and window facts through xdotool.
import { execFileSync } from 'node:child_process'
import { setTimeout as sleep } from 'node:timers/promises'

export function xdo(display, ...args) {
  return execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display } }).toString()
}

export async function findWindow(display, title, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs
  while (Date.now() < until) {
    try {
      const ids = xdo(display, 'search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')
      if (ids[0]) return ids[0]
    } catch {}
    await sleep(100)
  }
  throw new Error(`no visible window titled ${title}`)
}

export function geometry(display, id) {
  const out = xdo(display, 'getwindowgeometry', '--shell', id)
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')))
  return { x: +g.X, y: +g.Y, width: +g.WIDTH, height: +g.HEIGHT }
}

export function screenSize(display) {
  const [w, h] = xdo(display, 'getdisplaygeometry').trim().split(/\s+/).map(Number)
  return { width: w, height: h }
}

// Press at (x, y) on the screen, move by (dx, dy) in steps with the button held, release.
export async function drag(display, x, y, dx, dy) {
  xdo(display, 'mousemove', x, y)
  await sleep(100)
  xdo(display, 'mousedown', 1)
  await sleep(100)
  for (let i = 1; i <= 10; i++) {
    xdo(display, 'mousemove', Math.round(x + (dx * i) / 10), Math.round(y + (dy * i) / 10))
    await sleep(30)
  }
  await sleep(100)
  xdo(display, 'mouseup', 1)
  await sleep(400)
}

// Returns when the button went down, for timing what the click sets off.
export async function click(display, x, y) {
  xdo(display, 'mousemove', x, y)
  await sleep(100)
  const pressed = Date.now()
  xdo(display, 'click', 1)
  await sleep(400)
  return pressed
}
