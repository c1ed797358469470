// A fixed fake of the run's proxy secret: the runner hands it to this bridge and to the stand-in
// proxy, which refuses video requests without it.
export const FAKE_PROXY_TOKEN = '5eed0f1e2d3c4b5a69788796a5b4c3d2'

// Runs in the page before its own script (Playwright's addInitScript), standing in for the
// shell's bridge script: window.fennex with canned answers, plus window.__fake for the tests to
// read the calls made, raise events and hold answers back. Being serialised into the page, it
// can use nothing from this module: the token comes in through config.
export function installFakeBridge(config) {
  const listeners = new Map()
  const calls = []
  const held = new Set(config.hold ?? [])
  // What the settings writes store, read back by their Get calls.
  const settings = {
    skipSaved: config.skipSaved ?? true,
    folderPerWork: config.folderPerWork ?? false,
    readClipboard: config.readClipboard ?? false,
  }
  let clipboard = config.clipboard ?? []
  const answers = {
    IsReady: config.ready ?? true,
    GetAvailablePort: config.port ?? 0,
    GetApikey: config.apikey ?? '',
    SetApikey: null,
    LoadHistory: config.history ?? [],
    ClearHistory: null,
    IsVideoLink: (link) => (config.videos ?? []).includes(link),
    ImageProxy: (link) => (config.images ?? {})[link] ?? '',
    GetMediaSize: (link) => (config.sizes ?? {})[link] ?? -1,
    DownloadFile: null,
    BatchDownloadFiles: null,
    CancelDownload: null,
    CancelBatchDownload: null,
    RetryFailedDownloads: null,
    RevealDownload: null,
    GetFileNaming: config.naming ?? 'number',
    SetFileNaming: null,
    // `saved` maps an address to the path the record holds for it.
    GetSavedFiles: (links) => links.map((link) => (config.saved ?? {})[link] ?? null),
    BatchDownloadSelected: null,
    GetSkipSaved: () => settings.skipSaved,
    SetSkipSaved: (value) => void (settings.skipSaved = value),
    GetFolderPerWork: () => settings.folderPerWork,
    SetFolderPerWork: (value) => void (settings.folderPerWork = value),
    GetReadClipboard: () => settings.readClipboard,
    SetReadClipboard: (value) => void (settings.readClipboard = value),
    LoadHistoryWorks: config.historyWorks ?? [],
    ReadClipboardLinks: () => clipboard,
    SendHttpRequest: config.parse ?? {
      code: 0,
      message: '',
      data: { platform: '', title: '', author: '', cover_url: '', video_urls: null, image_urls: null },
    },
  }

  window.fennex = {
    proxyToken: config.proxyToken ?? '',
    call(name, ...args) {
      calls.push({ name, args })
      if (held.has(name)) return new Promise(() => {})
      const answer = answers[name]
      const value = typeof answer === 'function' ? answer(...args) : answer
      return new Promise((resolve) => setTimeout(() => resolve(value), 0))
    },
    on(event, listener) {
      listeners.set(event, [listener, ...(listeners.get(event) ?? [])])
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((l) => l !== listener))
    },
    window: {
      minimise: () => calls.push({ name: 'window.minimise', args: [] }),
      toggleMaximise: () => calls.push({ name: 'window.toggleMaximise', args: [] }),
      isMaximised: () => Promise.resolve(false),
      quit: () => calls.push({ name: 'window.quit', args: [] }),
    },
  }

  window.__fake = {
    calls,
    callsOf: (name) => calls.filter((c) => c.name === name),
    emit(event, value) {
      for (const listener of listeners.get(event) ?? []) listener(value)
    },
    hold: (name) => held.add(name),
    settings,
    setClipboard: (links) => {
      clipboard = links
    },
  }
}
