// Media for the preview: a short VP9 clip for the proxy to stream, a still image for the data-URL
// path and a small picture for the thumbnails, all made with ffmpeg into a temporary folder.
import { execFile } from 'node:child_process'
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)

export async function makeMedia(folder) {
  const clipPath = join(folder, 'clip.webm')
  const stillPath = join(folder, 'still.png')
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'mandelbrot=size=640x360:rate=25', '-t', '4',
    '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '500k', '-pix_fmt', 'yuv420p', clipPath])
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'mandelbrot=size=720x960:start_scale=2.5',
    '-frames:v', '1', stillPath])
  const thumbnailPath = join(folder, 'thumbnail.png')
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=160x120', '-frames:v', '1', thumbnailPath])
  const still = await readFile(stillPath)
  return { clipPath, thumbnailPath, stillDataUrl: `data:image/png;base64,${still.toString('base64')}` }
}
