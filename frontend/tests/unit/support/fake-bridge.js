// A stand-in for the shell's window.fennex. Every call is recorded and stays pending until the
// test answers it, so tests decide the order in which answers arrive, as the real back-end's
// overlapping calls do. The start-up questions (and the history's works, unless historyWorks is
// null) answer at once with configurable values.
import { flushPromises, mount } from '@vue/test-utils'
import App from '../../../src/App.vue'

// A fixed fake of the run's proxy secret that the shell's bridge script defines.
export const FAKE_PROXY_TOKEN = '0f1e2d3c4b5a69788796a5b4c3d2e1f0'

export function installFakeBridge({
  ready = true,
  port = 41234,
  apikey = 'stored-key',
  naming = 'number',
  skipSaved = true,
  folderPerWork = false,
  readClipboard = false,
  historyWorks = [],
  proxyToken = FAKE_PROXY_TOKEN,
} = {}) {
  const calls = []
  const listeners = new Map()
  const windowRequests = []
  const immediate = {
    IsReady: ready,
    GetAvailablePort: port,
    GetApikey: apikey,
    GetFileNaming: naming,
    GetSkipSaved: skipSaved,
    GetFolderPerWork: folderPerWork,
    GetReadClipboard: readClipboard,
  }
  if (historyWorks !== null) immediate.LoadHistoryWorks = historyWorks

  const fennex = {
    proxyToken,
    call(name, ...args) {
      let resolve
      let reject
      const promise = new Promise((res, rej) => {
        resolve = res
        reject = rej
      })
      const entry = { name, args, resolve, reject, settled: false }
      calls.push(entry)
      if (name in immediate) {
        entry.settled = true
        resolve(immediate[name])
      }
      return promise
    },
    on(event, listener) {
      const list = listeners.get(event) ?? []
      list.unshift(listener)
      listeners.set(event, list)
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((l) => l !== listener))
    },
    window: {
      minimise: () => windowRequests.push('minimise'),
      toggleMaximise: () => windowRequests.push('toggleMaximise'),
      isMaximised: () => Promise.resolve(false),
      quit: () => windowRequests.push('quit'),
    },
  }
  window.fennex = fennex

  const pendingCall = (name) => {
    const entry = calls.find((c) => c.name === name && !c.settled)
    if (!entry) throw new Error(`no pending ${name} call`)
    entry.settled = true
    return entry
  }

  return {
    windowRequests,
    listenerCount: (event) => (listeners.get(event) ?? []).length,
    callsOf: (name) => calls.filter((c) => c.name === name),
    argsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    // Answers the oldest pending call of that name.
    async answer(name, value) {
      pendingCall(name).resolve(value)
      await flushPromises()
    },
    async fail(name, reason) {
      pendingCall(name).reject(reason)
      await flushPromises()
    },
    // Answers one particular call (for answers that arrive out of order).
    async answerCall(entry, value) {
      entry.settled = true
      entry.resolve(value)
      await flushPromises()
    },
    async emit(event, value) {
      for (const listener of listeners.get(event) ?? []) listener(value)
      await flushPromises()
    },
  }
}

export async function mountPage(options) {
  const bridge = installFakeBridge(options)
  const wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return { bridge, wrapper }
}

export function workResponse({
  cover = 'https://cdn.example/cover.jpg',
  images = [],
  videos = [],
  code = 200,
  data = {},
} = {}) {
  return {
    code,
    message: code === 200 ? 'ok' : 'failed',
    data: {
      platform: '抖音',
      title: '海边的日落',
      author: '小狐',
      cover_url: cover,
      video_urls: videos,
      image_urls: images,
      ...data,
    },
  }
}

export const EMPTY_RESPONSE = {
  code: 0,
  message: '',
  data: { platform: '', title: '', author: '', cover_url: '', video_urls: null, image_urls: null },
}

// Typing a link and pressing the parse button, as the user does.
export async function startParse(wrapper, link) {
  await wrapper.find('textarea.form-textarea').setValue(link)
  await wrapper.find('aside.panel > button.btn-primary').trigger('click')
}

export const rowUrls = (wrapper) => wrapper.findAll('.link-item .link-url').map((n) => n.text())
