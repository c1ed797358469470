// A small static server on 127.0.0.1 for the built page, standing in for the shell's page files,
// plus /videoProxy and /thumbnail standing in for the loopback media proxy: like the real one it
// answers 403 to a request without the run's token. /videoProxy serves one local clip with byte
// ranges, whatever link it is asked for; /thumbnail serves one small picture, except for an address
// holding "broken", which gets 415 with a text body as a picture that cannot be decoded does. The
// addresses asked for thumbnails are kept, in order, in thumbnailRequests.
import { createServer } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import { createReadStream } from 'node:fs'
import { extname, join, normalize } from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.webm': 'video/webm',
}

async function serveClip(request, response, clipPath) {
  const { size } = await stat(clipPath)
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '')
  let start = 0
  let end = size - 1
  if (range) {
    start = range[1] === '' ? size - Number(range[2]) : Number(range[1])
    end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), size - 1) : size - 1
    response.writeHead(206, {
      'Content-Type': TYPES['.webm'],
      'Content-Length': end - start + 1,
      'Content-Range': `bytes ${start}-${end}/${size}`,
      'Accept-Ranges': 'bytes',
    })
  } else {
    response.writeHead(200, { 'Content-Type': TYPES['.webm'], 'Content-Length': size, 'Accept-Ranges': 'bytes' })
  }
  createReadStream(clipPath, { start, end }).pipe(response)
}

async function serveThumbnail(response, link, thumbnailPath) {
  if (link.includes('broken')) {
    response.writeHead(415, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' })
    response.end('not a picture\n')
    return
  }
  const body = await readFile(thumbnailPath)
  response.writeHead(200, { 'Content-Type': TYPES['.png'], 'Content-Length': body.length, 'Cache-Control': 'no-store' })
  response.end(body)
}

export async function startServer({ root, clipPath, thumbnailPath, proxyToken }) {
  const thumbnailRequests = []
  const server = createServer(async (request, response) => {
    try {
      const url = new URL(request.url, 'http://127.0.0.1')
      const proxied = (url.pathname === '/videoProxy' && clipPath) || (url.pathname === '/thumbnail' && thumbnailPath)
      if (proxied && (!proxyToken || url.searchParams.get('token') !== proxyToken)) {
        response.writeHead(403)
        response.end()
        return
      }
      if (url.pathname === '/videoProxy' && clipPath) {
        await serveClip(request, response, clipPath)
        return
      }
      if (url.pathname === '/thumbnail' && thumbnailPath) {
        thumbnailRequests.push(url.searchParams.get('url') ?? '')
        await serveThumbnail(response, url.searchParams.get('url') ?? '', thumbnailPath)
        return
      }
      const relative = url.pathname === '/' ? 'index.html' : normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '')
      if (relative.startsWith('..')) throw Object.assign(new Error('outside the root'), { code: 'ENOENT' })
      const body = await readFile(join(root, relative))
      response.writeHead(200, { 'Content-Type': TYPES[extname(relative)] ?? 'application/octet-stream' })
      response.end(body)
    } catch (error) {
      response.writeHead(error.code === 'ENOENT' ? 404 : 500)
      response.end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, port: server.address().port, thumbnailRequests, close: () => new Promise((r) => {
      server.closeAllConnections()
      server.close(r)
    }) }
}
