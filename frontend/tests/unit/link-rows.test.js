// The link rows' thumbnails, kinds and sizes, and stepping through the rows from the preview.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { ref } from 'vue'
import App from '../../src/App.vue'
import { FAKE_PROXY_TOKEN, installFakeBridge, mountPage, startParse, workResponse } from './support/fake-bridge.js'
import { installFakeIntersectionObserver } from './support/fake-intersection.js'
import { kindAndSizeText } from '../../src/composables/workMedia.js'
import { useMediaSizes } from '../../src/composables/useMediaSizes.js'

const PORT = 41234
const thumbnail = (link) => `http://localhost:${PORT}/thumbnail?url=${encodeURIComponent(link)}&token=${FAKE_PROXY_TOKEN}`

let visibility
let mounted
let scrolledTo
beforeEach(() => {
  visibility = installFakeIntersectionObserver()
  // jsdom lays nothing out and has no scrolling into view; the rows it was asked for are recorded.
  scrolledTo = []
  Element.prototype.scrollIntoView = function (options) {
    scrolledTo.push([this, options])
  }
})
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  visibility.restore()
  delete Element.prototype.scrollIntoView
  vi.useRealTimers()
})

async function parsedPage(response) {
  const result = await mountPage({ port: PORT })
  mounted = result.wrapper
  await startParse(result.wrapper, 'https://v.example/1')
  await result.bridge.answer('SendHttpRequest', response)
  return result
}

const rowsOf = (wrapper) => wrapper.findAll('.link-item')
// The rows come near the screen (or leave it), as the list's observer reports them.
const reportRows = (wrapper, indices, near) =>
  visibility.report(
    indices.map((i) => rowsOf(wrapper)[i].element),
    near,
  )
// Each row's thumbnail source, or null while it shows the placeholder alone.
const thumbnails = (wrapper) =>
  rowsOf(wrapper).map((row) => (row.find('.link-thumb img').exists() ? row.find('.link-thumb img').attributes('src') : null))
const badges = (wrapper) => rowsOf(wrapper).map((row) => row.find('.link-thumb-play').exists())

describe('kinds', () => {
  const SEVERAL = 'https://v.example/a https://v.example/b'
  it.each([
    [
      'one work',
      'https://v.example/a',
      [workResponse({ cover: 'c', images: ['i1', 'i2'], videos: ['v1'] })],
      ['封面 c', '图片 i1', '图片 i2', '视频 v1'],
    ],
    [
      'several works, each by its own lists',
      SEVERAL,
      [workResponse({ cover: 'c1', images: [], videos: ['v1'] }), workResponse({ cover: null, images: ['i2'], videos: null })],
      ['封面 c1', '视频 v1', '封面', '图片 i2'],
    ],
  ])('a row shows the list its address came from: %s', async (_, text, answers, lines) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { bridge, wrapper } = await mountPage({ port: PORT })
    mounted = wrapper
    await startParse(wrapper, text)
    for (const answer of answers) {
      await bridge.answer('SendHttpRequest', answer)
      await vi.advanceTimersByTimeAsync(500)
    }
    expect(rowsOf(wrapper).map((row) => `${row.find('.link-kind').text()} ${row.find('.link-url').text()}`.trim())).toEqual(lines)
  })

  it.each([
    ['image', 1.2 * 1024 * 1024, '图片 · 1.2 MB'],
    ['cover', 1536, '封面 · 1.5 KB'],
    ['video', 3 * 1024 ** 3, '视频 · 3.0 GB'],
    ['image', 1023, '图片 · 1023 B'],
    ['image', 0, '图片 · 0 B'],
    ['video', -1, '视频'],
    ['cover', undefined, '封面'],
  ])('%s of %s bytes reads %j', (kind, size, text) => {
    expect(kindAndSizeText(kind, size)).toBe(text)
  })
})

describe('thumbnails', () => {
  it("rows near the screen show their picture's thumbnail, a video row its work's cover with a badge", async () => {
    const { bridge, wrapper } = await parsedPage(workResponse({ cover: 'c', images: ['i1'], videos: ['v1'] }))
    expect(thumbnails(wrapper)).toEqual([null, null, null])
    await reportRows(wrapper, [0, 2], true)
    expect(thumbnails(wrapper)).toEqual([thumbnail('c'), null, thumbnail('c')])
    expect(badges(wrapper)).toEqual([false, false, true])
    await reportRows(wrapper, [1], true)
    expect(thumbnails(wrapper)[1]).toBe(thumbnail('i1'))

    // A new list: the old rows' images lose their source, so the web view drops their loads; a
    // work without a cover has nothing to load, even near the screen.
    const oldImages = wrapper.findAll('.link-thumb img').map((img) => img.element)
    await startParse(wrapper, 'https://v.example/2')
    await bridge.answer('SendHttpRequest', workResponse({ cover: null, videos: ['v2'] }))
    expect(oldImages.map((img) => img.hasAttribute('src'))).toEqual([false, false, false])
    await reportRows(wrapper, [0, 1], true)
    expect(thumbnails(wrapper)).toEqual([null, null])
    expect(badges(wrapper)).toEqual([false, true])
  })

  it('loads at most 6 at once, the next when one loads or fails, skipping rows gone before their turn', async () => {
    const images = Array.from({ length: 9 }, (_, i) => `i${i + 1}`)
    const { wrapper } = await parsedPage(workResponse({ cover: 'c', images }))
    const loading = () => thumbnails(wrapper).map((src, i) => (src ? i : null)).filter((i) => i !== null)
    const image = (i) => rowsOf(wrapper)[i].find('.link-thumb img')

    await reportRows(wrapper, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], true)
    expect(loading()).toEqual([0, 1, 2, 3, 4, 5])
    await image(0).trigger('load')
    expect(loading()).toEqual([0, 1, 2, 3, 4, 5, 6])
    expect(rowsOf(wrapper)[0].find('.link-thumb').classes()).toContain('link-thumb-loaded')
    // A failed one leaves the placeholder alone.
    await image(1).trigger('error')
    expect(loading()).toEqual([0, 2, 3, 4, 5, 6, 7])

    // Row 8 scrolls away while it waits; row 0, loaded, scrolls away and keeps its picture.
    await reportRows(wrapper, [0, 8], false)
    await image(2).trigger('load')
    expect(loading()).toEqual([0, 2, 3, 4, 5, 6, 7, 9])
    expect(rowsOf(wrapper)[0].find('.link-thumb').classes()).toContain('link-thumb-loaded')
  })
})

describe('sizes', () => {
  // The sizes on their own, with GetMediaSize answers the test gives.
  function sizesWithFakeCalls() {
    const calls = []
    const getSize = (address) => new Promise((resolve, reject) => calls.push({ address, resolve, reject }))
    const addressList = ref(['first list'])
    return { calls, addressList, sizes: useMediaSizes({ addressList, getSize }), asked: () => calls.map((c) => c.address) }
  }

  it('asks at most 4 at once, in the order wanted, the next as soon as one ends', async () => {
    const { calls, sizes, asked } = sizesWithFakeCalls()
    for (const address of ['a', 'b', 'c', 'd', 'e', 'f']) sizes.want(address)
    expect(asked()).toEqual(['a', 'b', 'c', 'd'])
    calls[1].resolve(2048)
    await flushPromises()
    expect(asked()).toEqual(['a', 'b', 'c', 'd', 'e'])
    calls[0].reject('bridge gone')
    await flushPromises()
    expect(asked()).toEqual(['a', 'b', 'c', 'd', 'e', 'f'])
    expect([sizes.sizeOf('a'), sizes.sizeOf('b'), sizes.sizeOf('c')]).toEqual([-1, 2048, undefined])
  })

  it('never asks an address twice: wanted again while waiting, asked, answered or failed', async () => {
    const { calls, sizes, asked } = sizesWithFakeCalls()
    for (const address of ['a', 'b', 'c', 'd', 'e', 'e', 'a']) sizes.want(address)
    // One of the two rows showing e leaves: the other still wants it.
    sizes.unwant('e')
    calls[0].resolve(1)
    calls[1].reject('failed')
    await flushPromises()
    for (const address of ['a', 'b', 'e']) sizes.want(address)
    calls[4].resolve(5)
    await flushPromises()
    sizes.want('e')
    expect(asked()).toEqual(['a', 'b', 'c', 'd', 'e'])
  })

  it('drops what waits when its row leaves or a new list comes; the new list asks again', async () => {
    const { calls, addressList, sizes, asked } = sizesWithFakeCalls()
    for (const address of ['a', 'b', 'c', 'd', 'e', 'f', 'g']) sizes.want(address)
    sizes.unwant('e')
    calls[0].resolve(1)
    await flushPromises()
    expect(asked()).toEqual(['a', 'b', 'c', 'd', 'f'])

    addressList.value = []
    for (const call of calls.slice(1)) call.resolve(1)
    await flushPromises()
    expect(asked()).toEqual(['a', 'b', 'c', 'd', 'f'])
    sizes.want('g')
    expect(asked()).toEqual(['a', 'b', 'c', 'd', 'f', 'g'])
  })

  it('rows near the screen show their size once known; none given or a failed call, the kind alone', async () => {
    const { bridge, wrapper } = await parsedPage(workResponse({ cover: 'c', images: ['i1', 'i2'], videos: ['v1'] }))
    await reportRows(wrapper, [0, 1, 3], true)
    expect(bridge.argsOf('GetMediaSize')).toEqual([['c'], ['i1'], ['v1']])
    await bridge.answer('GetMediaSize', 1.2 * 1024 * 1024)
    await bridge.answer('GetMediaSize', -1)
    await bridge.fail('GetMediaSize', 'no such operation')
    expect(wrapper.findAll('.link-kind').map((k) => k.text())).toEqual(['封面 · 1.2 MB', '图片', '图片', '视频'])
  })

})

describe('many rows', () => {
  // 500 rows stay smooth only if what concerns one row redraws that row alone, not every row (the
  // page itself redraws for the preview, handing the rows what they had).
  it('a size arriving, a click and a step redraw only the rows they concern', async () => {
    const updated = []
    const bridge = installFakeBridge({ port: PORT })
    const wrapper = mount(App, {
      attachTo: document.body,
      global: {
        mixins: [
          {
            updated() {
              updated.push(`${this.$.type.__name} ${this.$props?.number ?? ''}`.trim())
            },
          },
        ],
      },
    })
    mounted = wrapper
    await flushPromises()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse({ images: Array.from({ length: 30 }, (_, i) => `i${i}`) }))
    await reportRows(wrapper, Array.from({ length: 31 }, (_, i) => i), true)
    const kinds = () => wrapper.findAll('.link-kind').map((k) => k.text())
    const before = kinds()
    const redrawn = async (action) => {
      updated.length = 0
      await action()
      return updated.filter((name) => name.startsWith('LinkRow')).sort()
    }

    expect(await redrawn(() => bridge.answer('GetMediaSize', 2048))).toEqual(['LinkRow 1'])
    expect(kinds()).toEqual(['封面 · 2.0 KB', ...before.slice(1)])
    expect(await redrawn(() => rowsOf(wrapper)[4].trigger('click'))).toEqual(['LinkRow 5'])
    expect(await redrawn(() => wrapper.find('.preview-panel').trigger('keydown', { key: 'ArrowRight' }))).toEqual([
      'LinkRow 5',
      'LinkRow 6',
    ])
  })
})

describe('stepping through the rows from the preview', () => {
  // Two works: rows a0 a1 of the first, b0 b1 (a video) of the second.
  async function twoWorks() {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const result = await mountPage({ port: PORT })
    mounted = result.wrapper
    await startParse(result.wrapper, 'https://v.example/a https://v.example/b')
    await result.bridge.answer('SendHttpRequest', workResponse({ cover: 'a0', images: ['a1'], videos: [] }))
    await vi.advanceTimersByTimeAsync(500)
    await result.bridge.answer('SendHttpRequest', workResponse({ cover: 'b0', images: [], videos: ['b1'] }))
    return result
  }
  const previewed = (bridge) => bridge.argsOf('IsVideoLink').map(([address]) => address)
  const currentRows = (wrapper) => rowsOf(wrapper).flatMap((row, i) => (row.classes('link-item-current') ? [i] : []))
  const press = (wrapper, key, options = {}) => wrapper.find('.preview-panel').trigger('keydown', { key, ...options })

  it.each([
    ['→ with no current row goes to the first', null, 'ArrowRight', 0],
    ['← with no current row goes nowhere', null, 'ArrowLeft', null],
    ["→ from a work's last row goes to the next work's first", 1, 'ArrowRight', 2],
    ["← from a work's first row goes to the previous work's last", 2, 'ArrowLeft', 1],
    ['→ on the last row goes nowhere', 3, 'ArrowRight', null],
    ['← on the first row goes nowhere', 0, 'ArrowLeft', null],
  ])('%s', async (_, clicked, key, stepped) => {
    const ADDRESSES = ['a0', 'a1', 'b0', 'b1']
    const { bridge, wrapper } = await twoWorks()
    if (clicked !== null) await rowsOf(wrapper)[clicked].trigger('click')
    const before = previewed(bridge)
    await press(wrapper, key)

    if (stepped === null) {
      expect(previewed(bridge)).toEqual(before)
      expect(currentRows(wrapper)).toEqual(clicked === null ? [] : [clicked])
      expect(scrolledTo).toEqual([])
    } else {
      expect(previewed(bridge)).toEqual([...before, ADDRESSES[stepped]])
      expect(currentRows(wrapper)).toEqual([stepped])
      expect(scrolledTo).toEqual([[rowsOf(wrapper)[stepped].element, { block: 'nearest' }]])
    }
  })

  it('leaves keys on the video to its player and combinations to the web view', async () => {
    const { bridge, wrapper } = await twoWorks()
    await rowsOf(wrapper)[3].trigger('click')
    await bridge.answer('IsVideoLink', true)
    await wrapper.find('.video-container video').trigger('keydown', { key: 'ArrowLeft' })
    await press(wrapper, 'ArrowLeft', { shiftKey: true })
    await press(wrapper, 'ArrowLeft', { ctrlKey: true })
    expect(previewed(bridge)).toEqual(['b1'])
    await press(wrapper, 'ArrowLeft')
    expect(previewed(bridge)).toEqual(['b1', 'b0'])
  })

  it('a new list has no current row', async () => {
    const { bridge, wrapper } = await parsedPage(workResponse({ cover: 'c', images: ['i1'] }))
    await rowsOf(wrapper)[1].trigger('click')
    expect(currentRows(wrapper)).toEqual([1])
    await startParse(wrapper, 'https://v.example/2')
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'd', images: ['j1'] }))
    expect(currentRows(wrapper)).toEqual([])
    await press(wrapper, 'ArrowRight')
    expect(previewed(bridge).at(-1)).toBe('d')
  })
})
