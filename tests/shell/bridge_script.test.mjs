// The page's side of the bridge against fake web views: WebView2's chrome.webview channel and
// WebKitGTK's message handler, each recording what the script posts.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { webcrypto } from 'node:crypto'
import vm from 'node:vm'

const source = readFileSync(new URL('../../shell/bridge_script.js', import.meta.url), 'utf8')
const token = '0123456789abcdef0123456789abcdef'

class FakeElement {
  constructor(draggable) {
    this.draggable = draggable
  }
}

// Loads the script as the native side injects it into a window with the given transports.
// Returns the window and the messages posted through each transport, parsed.
function load({ webview = true, webkit = false } = {}) {
  const sent = { webview: [], webkit: [] }
  const handlers = {}
  const win = {
    console,
    crypto: webcrypto,
    Element: FakeElement,
    getComputedStyle: (el) => ({
      getPropertyValue: (name) => (name === '--fennex-draggable' && el.draggable ? ' drag' : ''),
    }),
    addEventListener: (type, listener) => {
      handlers[type] = listener
    },
  }
  if (webview) {
    win.chrome = {
      webview: {
        postMessage(text) {
          assert.equal(typeof text, 'string')
          sent.webview.push(JSON.parse(text))
        },
      },
    }
  }
  if (webkit) {
    win.webkit = {
      messageHandlers: { fennex: { postMessage: (text) => sent.webkit.push(JSON.parse(text)) } },
    }
  }
  win.window = win
  vm.createContext(win)
  vm.runInContext(source.replace('__FENNEX_PROXY_TOKEN__', token), win)
  return { win, sent, handlers }
}

// Lets the script's promise reactions run.
const settle = (promise) =>
  Promise.race([
    promise.then((value) => ({ value }), (error) => ({ error })),
    new Promise((resolve) => setImmediate(() => resolve('pending'))),
  ])

test('with chrome.webview: hello, calls answered by value and by error, other pages ignored', async () => {
  const { win, sent } = load()
  assert.equal(win.fennex.proxyToken, token)
  assert.equal(sent.webview.length, 1)
  const [hello] = sent.webview
  assert.match(hello.page, /^[0-9a-f]{32}$/)
  assert.deepEqual(hello, { page: hello.page, hello: true })
  const page = hello.page

  const ready = win.fennex.call('IsReady')
  const failing = win.fennex.call('SaveFile', 'a.mp4', 3)
  assert.deepEqual(sent.webview.slice(1), [
    { page, id: 1, name: 'IsReady', args: [] },
    { page, id: 2, name: 'SaveFile', args: ['a.mp4', 3] },
  ])

  // An answer for a page since replaced carries the same id but must not settle this call.
  win.__fennexDeliver([{ page: 'f'.repeat(32), id: 1, value: false }])
  assert.equal(await settle(ready), 'pending')

  win.__fennexDeliver([
    { page, id: 2, error: '写入失败: disk full' },
    { page, id: 1, value: true },
  ])
  assert.deepEqual(await settle(ready), { value: true })
  assert.deepEqual(await settle(failing), { error: '写入失败: disk full' })

  // Settled once: a repeated answer is dropped, and an answer without a value resolves null.
  win.__fennexDeliver([{ page, id: 1, value: 'again' }])
  const maximised = win.fennex.window.isMaximised()
  assert.deepEqual(sent.webview.at(-1), { page, id: 3, window: 'isMaximised' })
  win.__fennexDeliver([{ page, id: 3 }])
  assert.deepEqual(await settle(maximised), { value: null })
})

test('with chrome.webview: events reach listeners most recent first, until unsubscribed', () => {
  const { win } = load()
  const seen = []
  win.fennex.on('progress', (v) => seen.push(['first', v]))
  const stop = win.fennex.on('progress', (v) => seen.push(['second', v]))
  win.fennex.on('progress', () => {
    throw new Error('a faulty listener')
  })
  const quiet = console.error
  console.error = () => {}
  try {
    win.__fennexDeliver([{ event: 'progress', value: 40 }, { event: 'unheard', value: 1 }])
    stop()
    win.__fennexDeliver([{ event: 'progress', value: 100 }])
  } finally {
    console.error = quiet
  }
  assert.deepEqual(seen, [
    ['second', 40],
    ['first', 40],
    ['first', 100],
  ])
})

test('with chrome.webview: the first subscription to each event name is told, once per document', () => {
  const { win, sent } = load()
  const page = sent.webview[0].page
  const stop = win.fennex.on('AppError', () => {})
  win.fennex.on('AppError', () => {})
  stop()
  win.fennex.on('AppError', () => {})
  win.fennex.on('DownloadProgress', () => {})
  assert.deepEqual(sent.webview.slice(1), [
    { page, subscribe: 'AppError' },
    { page, subscribe: 'DownloadProgress' },
  ])
  // A page loaded again is a new document: it subscribes anew.
  const again = load()
  again.win.fennex.on('AppError', () => {})
  assert.deepEqual(again.sent.webview.slice(1), [{ page: again.sent.webview[0].page, subscribe: 'AppError' }])
})

test('with chrome.webview: window operations and the drag region post through it', () => {
  const { win, sent, handlers } = load()
  const page = sent.webview[0].page
  win.fennex.window.minimise()
  win.fennex.window.toggleMaximise()
  win.fennex.window.quit()
  // A press on the marked region then movement with the button down drags; a plain click and
  // a press elsewhere do not.
  const bar = new FakeElement(true)
  handlers.mousedown({ button: 0, detail: 1, target: bar })
  handlers.mouseup({})
  handlers.mousemove({ buttons: 1 })
  handlers.mousedown({ button: 0, detail: 1, target: new FakeElement(false) })
  handlers.mousemove({ buttons: 1 })
  handlers.mousedown({ button: 0, detail: 1, target: bar })
  handlers.mousemove({ buttons: 1 })
  assert.deepEqual(sent.webview.slice(1), [
    { page, window: 'minimise' },
    { page, window: 'toggleMaximise' },
    { page, window: 'quit' },
    { page, window: 'drag' },
  ])
})

test('the WebKit handler is used when present, and without a transport there is no bridge', async () => {
  const both = load({ webkit: true, webview: true })
  both.win.fennex.window.minimise()
  assert.equal(both.sent.webview.length, 0)
  const page = both.sent.webkit[0].page
  assert.deepEqual(both.sent.webkit, [
    { page, hello: true },
    { page, window: 'minimise' },
  ])
  const answered = both.win.fennex.call('IsReady')
  both.win.__fennexDeliver([{ page, id: 1, value: true }])
  assert.deepEqual(await settle(answered), { value: true })

  const none = load({ webview: false })
  assert.equal(none.win.fennex, undefined)
  assert.equal(none.win.__fennexDeliver, undefined)
})
