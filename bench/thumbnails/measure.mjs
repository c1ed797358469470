// Drives the real program under Xvfb through its WebDriver: parses a text of 50 links (500 rows of
// 1 to 3 MB pictures) with thumbnails on and, in the same run, off, alternating, and measures
//   - the time from the service's last parse answer to the whole list drawn;
//   - the memory (PSS of the program and its web processes) after scrolling the whole list;
//   - for context, the longest frame while scrolling.
// Prints one JSON line per round and the medians; run.sh judges them.
//   FENNEX_BINARY=<fennex> node measure.mjs <service url> <rounds>
import { readFileSync, readdirSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from '../../tests/e2e/lib/display.mjs'
import { startProgram } from '../../tests/e2e/lib/journey.mjs'

const [serviceUrl, roundsText = '3'] = process.argv.slice(2)
const rounds = Number(roundsText)
const WORKS = 50
const ROWS = WORKS * 10
const LINKS = Array.from({ length: WORKS }, (_, i) => `https://bench.test/work-${i + 1}`).join('\n')

// The program's process and every process below it (the web view's web and network processes).
function processTree(root) {
  const parents = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      parents.set(Number(name), ppid)
    } catch {}
  }
  const tree = [root]
  for (let grew = true; grew; ) {
    grew = false
    for (const [pid, ppid] of parents) {
      if (tree.includes(ppid) && !tree.includes(pid)) {
        tree.push(pid)
        grew = true
      }
    }
  }
  return tree
}

function pssKiB(pids) {
  let total = 0
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1])
    } catch {}
  }
  return total
}

async function lastAnswerAt() {
  return (await (await fetch(`${serviceUrl}/bench/last-answer`)).json()).at
}

async function round(display, thumbnails) {
  const scratch = mkdtempSync(join(tmpdir(), 'fennex-thumbnail-bench-'))
  const env = {
    APPDATA: join(scratch, 'data'),
    XDG_RUNTIME_DIR: mkdtempSync(join(tmpdir(), 'fennex-runtime-')),
    FENNEX_SERVICE_URL: serviceUrl,
    FENNEX_KEY_STORE: 'file',
  }
  mkdirSync(env.APPDATA)
  const program = await startProgram({ display, scratch, env })
  try {
    await program.waitFor(() => document.querySelector('.status-text')?.textContent.includes('就绪'), 'service not ready', 20000)
    await sleep(2500) // the splash
    // The page's switch for this measurement: rows without thumbnails, everything else alike.
    await program.run((on) => {
      if (!on) document.documentElement.dataset.thumbnails = 'off'
    }, thumbnails)
    // Notes when the list first reaches its full length, once that frame has been painted.
    await program.run((rows) => {
      window.__bench = { drawnAt: 0 }
      const observer = new MutationObserver(() => {
        if (document.querySelectorAll('.link-item').length < rows) return
        observer.disconnect()
        requestAnimationFrame(() => setTimeout(() => (window.__bench.drawnAt = Date.now()), 0))
      })
      observer.observe(document.body, { subtree: true, childList: true })
    }, ROWS)
    // Set as a paste would, in one input event: typing 1,400 characters through the driver takes
    // minutes.
    await program.run((text) => {
      const input = document.querySelector('#link-input')
      input.value = text
      input.dispatchEvent(new Event('input'))
    }, LINKS)
    await program.click('.main-content > aside:first-child .btn-primary')
    await program.waitFor(() => window.__bench.drawnAt && !document.querySelector('.btn-loading'), 'the list was never drawn', 120000)
    const drawnAt = await program.run(() => window.__bench.drawnAt)
    const drawMs = drawnAt - (await lastAnswerAt())

    // Scrolls the whole list a screen at a time, letting the rows in view load their thumbnails:
    // a hundred screens of pictures of 1 to 3 MB take minutes.
    await program.session.setScriptTimeout(900000)
    const longestFrameMs = await program.run(async () => {
      const list = document.querySelector('.link-item').parentElement.closest('[style*="overflow"]') ??
        document.querySelector('.link-item').parentElement
      let last = performance.now()
      let longest = 0
      let running = true
      const frame = (now) => {
        longest = Math.max(longest, now - last)
        last = now
        if (running) requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
      const settle = async () => {
        const until = performance.now() + 3000
        while (performance.now() < until) {
          const box = list.getBoundingClientRect()
          const pending = [...list.querySelectorAll('img')].filter((img) => {
            const r = img.getBoundingClientRect()
            return r.bottom > box.top && r.top < box.bottom && img.getAttribute('src') && !img.complete
          })
          if (pending.length === 0) break
          await new Promise((resolve) => setTimeout(resolve, 20))
        }
      }
      while (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
        list.scrollTop += list.clientHeight
        await new Promise((resolve) => setTimeout(resolve, 100))
        await settle()
      }
      running = false
      return longest
    })
    await sleep(2000)
    const pid = Number(readFileSync(`${program.exitFile}.pid`, 'utf8'))
    const tree = processTree(pid)
    const pss = pssKiB(tree)
    const loaded = await program.run(() => [...document.querySelectorAll('.link-item img')].filter((i) => i.complete && i.naturalWidth > 0).length)
    return { thumbnails, drawMs, pssMiB: pss / 1024, processes: tree.length, longestFrameMs, loadedThumbnails: loaded }
  } finally {
    await program.stop()
    rmSync(scratch, { recursive: true, force: true })
    rmSync(env.XDG_RUNTIME_DIR, { recursive: true, force: true })
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

const { display, stop } = await startDisplay({ width: 1600, height: 1000 })
const results = { on: [], off: [] }
try {
  for (let r = 0; r < rounds; r += 1) {
    // Alternating which goes first, so that a slow moment of the machine falls on both.
    for (const thumbnails of r % 2 ? [true, false] : [false, true]) {
      const result = await round(display, thumbnails)
      console.log(JSON.stringify(result))
      results[thumbnails ? 'on' : 'off'].push(result)
    }
  }
} finally {
  await stop()
}
const summary = {}
for (const mode of ['on', 'off']) {
  summary[mode] = {
    drawMs: median(results[mode].map((r) => r.drawMs)),
    pssMiB: median(results[mode].map((r) => r.pssMiB)),
    longestFrameMs: median(results[mode].map((r) => r.longestFrameMs)),
    loadedThumbnails: median(results[mode].map((r) => r.loadedThumbnails)),
  }
}
console.log(`SUMMARY ${JSON.stringify(summary)}`)
