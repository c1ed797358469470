// The bench's parsing service and media host in one: every link "https://bench.test/work-N"
// answers a work whose cover and ten pictures are pictures of the folder given, each under an
// address of its own (so the back-end fetches and decodes each one), served with byte ranges.
//   node service.mjs <picture folder>   prints "listening on http://127.0.0.1:<port>" when ready
import { createServer } from 'node:http'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

export const PICTURES_PER_WORK = 10

const folder = process.argv[2]
const pictures = readdirSync(folder)
  .filter((name) => name.endsWith('.jpg'))
  .sort()
  .map((name) => readFileSync(join(folder, name)))
if (pictures.length === 0) throw new Error(`no pictures in ${folder}`)

let origin = ''
// When the last parse answer was handed to the program (ms since the epoch, this machine's clock,
// which the page's Date.now() shares).
let lastAnswerAt = 0
const pictureAt = (n) => pictures[n % pictures.length]

function work(number) {
  const media = (index) => `${origin}/media/work-${number}/${index}.jpg`
  return {
    code: 200,
    message: '解析成功',
    data: {
      platform: '小红书',
      title: `第 ${number} 组图片`,
      author: '测速',
      cover_url: media(0),
      image_urls: Array.from({ length: PICTURES_PER_WORK - 1 }, (_, i) => media(i + 1)),
      video_urls: [],
    },
  }
}

function servePicture(request, response, bytes) {
  const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range ?? '')
  const headers = { 'Content-Type': 'image/jpeg', 'Accept-Ranges': 'bytes' }
  if (range) {
    const start = Number(range[1])
    const end = range[2] === '' ? bytes.length - 1 : Math.min(Number(range[2]), bytes.length - 1)
    response.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${bytes.length}` })
    response.end(request.method === 'HEAD' ? undefined : bytes.subarray(start, end + 1))
    return
  }
  response.writeHead(200, { ...headers, 'Content-Length': bytes.length })
  response.end(request.method === 'HEAD' ? undefined : bytes)
}

const server = createServer((request, response) => {
  const url = new URL(request.url, origin)
  if (request.method === 'POST' && url.pathname === '/v3/p') {
    const found = /work-(\d+)/.exec(url.searchParams.get('link') ?? '')
    response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' })
    response.end(JSON.stringify(found ? work(Number(found[1])) : { code: 404, message: '无法解析该链接', data: null }))
    lastAnswerAt = Date.now()
    return
  }
  if (url.pathname === '/bench/last-answer') {
    response.writeHead(200, { 'Content-Type': 'application/json' })
    response.end(JSON.stringify({ at: lastAnswerAt }))
    return
  }
  const media = /^\/media\/work-(\d+)\/(\d+)\.jpg$/.exec(url.pathname)
  if (media) {
    servePicture(request, response, pictureAt(Number(media[1]) * PICTURES_PER_WORK + Number(media[2])))
    return
  }
  if (url.pathname === '/') {
    response.writeHead(200, { 'Content-Type': 'text/plain' })
    response.end('ok\n')
    return
  }
  response.writeHead(404)
  response.end()
})
server.keepAliveTimeout = 60000
server.listen(0, '127.0.0.1', () => {
  origin = `http://127.0.0.1:${server.address().port}`
  console.log(`listening on ${origin}`)
})
process.on('SIGTERM', () => process.exit(0))
