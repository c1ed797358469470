// A private X display with a window manager, for driving the real program.
import { spawn } from 'node:child_process'
import { setTimeout as sleep } from 'node:timers/promises'

export async function startDisplay({ width = 1600, height = 1000 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const number = await new Promise((resolve, reject) => {
    let text = ''
    xvfb.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) resolve(text.trim())
    })
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)))
  })
  const display = `:${number}`
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' })
  await sleep(500)
  return {
    display,
    async stop() {
      wm.kill()
      xvfb.kill()
      await sleep(100)
    },
  }
}
