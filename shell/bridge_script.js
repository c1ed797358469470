// Injected at document start, before the page's own scripts: the page's side of the bridge.
(() => {
  'use strict'
  if (window.fennex) return
  // WebKitGTK's script message handler, or WebView2's channel; both take the message as a string.
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fennex
  const webview = window.chrome && window.chrome.webview
  const handler = webkit || webview
  if (!handler) return
  const bytes = new Uint8Array(16)
  crypto.getRandomValues(bytes)
  // Identifies this document, so that answers meant for a page since replaced are dropped.
  const page = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
  const post = (message) => handler.postMessage(JSON.stringify({ page, ...message }))
  let nextId = 1
  const pending = new Map()
  const listeners = new Map()
  // Event names this document has subscribed to: the native side hears of each once, and may then
  // tell what it kept for a listener (a damaged record's notice).
  const subscribed = new Set()

  const request = (message) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject })
      post({ id, ...message })
    })

  const deliver = (items) => {
    for (const item of items) {
      if ('event' in item) {
        // Most recently subscribed first; a listener that throws does not stop the others.
        const list = (listeners.get(item.event) || []).slice().reverse()
        for (const listener of list) {
          try {
            listener(item.value)
          } catch (e) {
            console.error(e)
          }
        }
        continue
      }
      if (item.page !== page) continue
      const entry = pending.get(item.id)
      if (!entry) continue
      pending.delete(item.id)
      if ('error' in item) entry.reject(item.error)
      else entry.resolve(item.value === undefined ? null : item.value)
    }
  }

  const fennex = {
    // The run's secret for the loopback proxy; the shell writes it in when it injects this script.
    proxyToken: '__FENNEX_PROXY_TOKEN__',
    call: (name, ...args) => request({ name, args }),
    on(event, listener) {
      const list = listeners.get(event) || []
      list.push(listener)
      listeners.set(event, list)
      if (typeof event === 'string' && !subscribed.has(event)) {
        subscribed.add(event)
        post({ subscribe: event })
      }
      return () => {
        const current = listeners.get(event) || []
        const at = current.indexOf(listener)
        if (at >= 0) current.splice(at, 1)
      }
    },
    window: Object.freeze({
      minimise: () => post({ window: 'minimise' }),
      toggleMaximise: () => post({ window: 'toggleMaximise' }),
      isMaximised: () => request({ window: 'isMaximised' }),
      quit: () => post({ window: 'quit' }),
    }),
  }
  Object.defineProperty(window, 'fennex', { value: Object.freeze(fennex) })
  Object.defineProperty(window, '__fennexDeliver', { value: deliver })

  // Drag region: a primary press that starts a click sequence on an element carrying the marker,
  // then movement with the button still down, asks the shell to move the window. A press and
  // release without movement stays an ordinary click.
  let armed = false
  // The marker is an inherited custom property, so the target's own computed style tells.
  const draggable = (el) =>
    el instanceof Element && getComputedStyle(el).getPropertyValue('--fennex-draggable').trim() === 'drag'
  window.addEventListener('mousedown', (e) => {
    armed = e.button === 0 && e.detail <= 1 && draggable(e.target)
  }, true)
  window.addEventListener('mousemove', (e) => {
    if (!armed) return
    if ((e.buttons & 1) === 0) {
      armed = false
      return
    }
    armed = false
    post({ window: 'drag' })
  }, true)
  window.addEventListener('mouseup', () => { armed = false }, true)

  post({ hello: true })
})()
