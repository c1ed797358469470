// What the page tests cannot reach: the order of the start-up steps, answers the fake service never
// gives through the page, and that every composable call has state of its own.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../../src/App.vue'
import { installFakeBridge } from './support/fake-bridge.js'
import { useBatchDownload } from '../../src/composables/useBatchDownload.js'
import { useNotification } from '../../src/composables/useNotification.js'
import { useParse } from '../../src/composables/useParse.js'
import { usePreview } from '../../src/composables/usePreview.js'
import { useSettings } from '../../src/composables/useSettings.js'

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('start-up', () => {
  it('asks, blocks the context menu and subscribes in the order the shell expects', async () => {
    installFakeBridge()
    const steps = []
    const { call, on } = window.fennex
    window.fennex.call = (name, ...args) => (steps.push(`call ${name}`), call(name, ...args))
    window.fennex.on = (event, listener) => (steps.push(`on ${event}`), on(event, listener))
    const addListener = document.addEventListener.bind(document)
    vi.spyOn(document, 'addEventListener').mockImplementation((type, ...rest) => {
      if (type === 'contextmenu') steps.push('block contextmenu')
      return addListener(type, ...rest)
    })

    const wrapper = mount(App)
    wrapper.unmount()
    expect(steps).toEqual([
      'call IsReady',
      'call GetAvailablePort',
      'block contextmenu',
      'call GetApikey',
      'call GetFileNaming',
      'call GetSkipSaved',
      'call GetFolderPerWork',
      'call GetReadClipboard',
      'on BatchDownloadComplete',
      'on BatchDownloadProgress',
      'on AppError',
      'on AppSuccess',
      'on DownloadProgress',
    ])
  })
})

describe('useBatchDownload', () => {
  const batch = (list = ['a', 'b']) =>
    useBatchDownload({ addressList: ref(list), showToast: vi.fn() })

  it.each([
    ['above 100', 150, 100],
    ['below 0', -3, 0],
    ['a numeric string', '42.6', 43],
    ['null', null, 0],
    ['undefined', undefined, 40],
    ['text', 'half', 40],
    ['Infinity', Infinity, 40],
  ])('progress given as %s shows %s', (_, value, shown) => {
    const { batchProgress, onBatchDownloadProgress } = batch()
    onBatchDownloadProgress(40)
    onBatchDownloadProgress(value)
    expect(batchProgress.value).toBe(shown)
  })

  it('releases the running flag even when the batch call is rejected', async () => {
    const bridge = installFakeBridge()
    const { isBatchRunning, downloadAll } = batch()
    const done = downloadAll()
    expect(isBatchRunning.value).toBe(true)
    await bridge.fail('BatchDownloadFiles', 'gone')
    await done
    expect(isBatchRunning.value).toBe(false)
  })

  it('starts nothing for an empty list', async () => {
    const bridge = installFakeBridge()
    const { isBatchRunning, downloadAll } = batch([])
    await downloadAll()
    expect(bridge.callsOf('BatchDownloadFiles')).toHaveLength(0)
    expect(isBatchRunning.value).toBe(false)
  })
})

describe('useParse with answers the page tests never send', () => {
  it.each([
    ['no data at all', { code: 200, message: 'ok', data: null }, []],
    ['no cover', { code: 200, message: 'ok', data: { image_urls: ['i'], video_urls: ['v'] } }, ['', 'i', 'v']],
  ])('keeps the answer and lists addresses for %s', async (_, response, expected) => {
    const bridge = installFakeBridge()
    const parse = useParse({ clearPreview: vi.fn() })
    parse.linkInput.value = 'https://v.example/1'
    const done = parse.parseLink()
    await bridge.answer('SendHttpRequest', response)
    await done
    expect(parse.parseResult.value).toEqual(response)
    expect(parse.addressList.value).toEqual(expected)
  })
})

describe('absent answers become empty text', () => {
  it('an image whose data URL is absent leaves the preview empty', async () => {
    const bridge = installFakeBridge()
    const { previewSource, previewIsVideo, previewAddress } = usePreview()
    previewAddress('https://img.example/a.jpg')
    await bridge.answer('IsVideoLink', false)
    await bridge.answer('ImageProxy', null)
    expect([previewSource.value, previewIsVideo.value]).toEqual(['', false])
  })

  it('a stored key that is absent shows and saves as empty text', async () => {
    const bridge = installFakeBridge({ apikey: null })
    const { apiKeyInput, loadApiKey, saveApiKey } = useSettings()
    apiKeyInput.value = 'left over'
    loadApiKey()
    await flushPromises()
    expect(apiKeyInput.value).toBe('')
    saveApiKey()
    expect(bridge.argsOf('SetApikey')).toEqual([['']])
  })
})

describe('each call has state of its own', () => {
  it('a preview in one page is not dropped for a click in another', async () => {
    const bridge = installFakeBridge()
    const first = usePreview()
    const second = usePreview()
    first.previewAddress('https://video.example/1.mp4')
    second.previewAddress('https://video.example/2.mp4')
    const [firstProbe, secondProbe] = bridge.callsOf('IsVideoLink')
    await bridge.answerCall(secondProbe, true)
    await bridge.answerCall(firstProbe, true)
    expect(first.previewSource.value).toContain(encodeURIComponent('https://video.example/1.mp4'))
    expect(second.previewSource.value).toContain(encodeURIComponent('https://video.example/2.mp4'))
  })

  it("a toast in one page neither cancels nor restarts another's timer", () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const first = useNotification()
    const second = useNotification()
    first.showToast({ type: 'error', title: 'a', message: 'a' })
    vi.advanceTimersByTime(2000)
    second.showToast({ type: 'error', title: 'b', message: 'b' })
    vi.advanceTimersByTime(1000)
    expect([first.toastState.value.show, second.toastState.value.show]).toEqual([false, true])
  })
})
