import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { EMPTY_RESPONSE, mountPage, rowUrls, startParse, workResponse } from './support/fake-bridge.js'

const parseButton = (wrapper) => wrapper.find('aside.panel > button.btn-primary')
const linkBadge = (wrapper) => wrapper.findAll('.panel-badge')[1].text()

let mounted
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.unstubAllGlobals()
})

async function page(options) {
  const result = await mountPage(options)
  mounted = result.wrapper
  return result
}

describe('parseLink guards', () => {
  it('does nothing at all for an empty text area, not even clearing the last result', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse())
    expect(rowUrls(wrapper)).toHaveLength(1)

    await startParse(wrapper, '')
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(1)
    expect(rowUrls(wrapper)).toHaveLength(1)
    expect(wrapper.find('.info-card').exists()).toBe(true)
  })

  it.each([
    ['only spaces', '   '],
    ['a trailing line break', 'https://v.example/abc\n'],
    ['blanks around the link', '  https://v.example/abc  '],
  ])('sends %s unchanged', async (_, link) => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, link)
    expect(bridge.argsOf('SendHttpRequest')).toEqual([[link]])
  })

  it('does not parse on Enter in the text area', async () => {
    const { bridge, wrapper } = await page()
    const area = wrapper.find('textarea')
    await area.setValue('https://v.example/1')
    await area.trigger('keydown', { key: 'Enter' })
    await area.trigger('keyup', { key: 'Enter' })
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(0)
  })

  it('starts one parse for two quick presses and shows the busy button meanwhile', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    const button = parseButton(wrapper)
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.find('.btn-loading').element.textContent).toBe(' 解析中... ')
    expect(button.find('svg.loading-spinner').exists()).toBe(true)

    // A disabled button swallows clicks in a browser; call the handler path directly as well.
    button.element.disabled = false
    await button.trigger('click')
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(1)

    await bridge.answer('SendHttpRequest', workResponse())
    expect(parseButton(wrapper).text()).toBe('解析链接')
    expect(parseButton(wrapper).attributes('disabled')).toBeUndefined()
  })
})

describe('parseLink results', () => {
  it('lists cover, images, then videos, numbered from 1, and shows the work', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer(
      'SendHttpRequest',
      workResponse({ cover: 'c', images: ['i1', 'i2'], videos: ['v1'] }),
    )

    expect(rowUrls(wrapper)).toEqual(['c', 'i1', 'i2', 'v1'])
    expect(wrapper.findAll('.link-title').map((t) => t.element.textContent)).toEqual([
      '🎬|🖼️ 点击预览 (1)',
      '🎬|🖼️ 点击预览 (2)',
      '🎬|🖼️ 点击预览 (3)',
      '🎬|🖼️ 点击预览 (4)',
    ])
    expect(linkBadge(wrapper)).toBe('4 个链接')
    expect(wrapper.findAll('.info-row').map((r) => [r.find('.info-label').text(), r.find('.info-value').text()])).toEqual([
      ['平台', '抖音'],
      ['作者', '小狐'],
      ['标题', '海边的日落'],
    ])
    expect(wrapper.find('.btn-primary[style*="margin-bottom"]').element.textContent).toBe('📥 批量下载全部 ')
  })

  it.each([
    ['images null', { images: null, videos: ['v'] }, ['c', 'v']],
    ['videos null', { images: ['i'], videos: null }, ['c', 'i']],
    ['both null', { images: null, videos: null }, ['c']],
    ['empty cover and repeats', { cover: '', images: ['x', 'x'], videos: [] }, ['', 'x', 'x']],
  ])('takes a list as it comes: %s', async (_, lists, expected) => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'c', ...lists }))
    expect(rowUrls(wrapper)).toEqual(expected)
    expect(wrapper.find('.info-card').exists()).toBe(true)
    expect(parseButton(wrapper).attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['an answer with another code', (bridge) => bridge.answer('SendHttpRequest', EMPTY_RESPONSE)],
    ['a failed call', (bridge) => bridge.fail('SendHttpRequest', 'bridge gone')],
  ])('leaves card and list empty after %s', async (_, settle) => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse({ images: ['i'] }))
    await startParse(wrapper, 'https://v.example/2')
    await settle(bridge)

    expect(wrapper.find('.info-card').exists()).toBe(false)
    expect(rowUrls(wrapper)).toEqual([])
    expect(linkBadge(wrapper)).toBe('0 个链接')
    expect(wrapper.find('.btn-primary[style*="margin-bottom"]').exists()).toBe(false)
    expect(parseButton(wrapper).attributes('disabled')).toBeUndefined()
  })

  it('clears the previous card and rows as soon as a new parse starts', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse({ images: ['i'] }))
    await startParse(wrapper, 'https://v.example/2')
    expect(wrapper.find('.info-card').exists()).toBe(false)
    expect(rowUrls(wrapper)).toEqual([])
  })
})

describe('row actions', () => {
  async function parsedPage() {
    const result = await page()
    await startParse(result.wrapper, 'https://v.example/1')
    await result.bridge.answer('SendHttpRequest', workResponse({ cover: 'c', images: ['i1', 'i2'] }))
    return result
  }

  it('downloads a row with its number, then previews that row', async () => {
    const { bridge, wrapper } = await parsedPage()
    await wrapper.findAll('.link-item')[2].find('.btn-success').trigger('click')
    expect(bridge.argsOf('DownloadFile')).toEqual([['i2', 3]])
    expect(bridge.argsOf('IsVideoLink')).toEqual([['i2']])
    expect(wrapper.findAll('.link-item')[2].find('.btn-success').element.textContent).toBe('📥 下载 ')
  })

  it('shows nothing when a single download fails', async () => {
    const { bridge, wrapper } = await parsedPage()
    await wrapper.findAll('.link-item')[0].find('.btn-success').trigger('click')
    await bridge.fail('DownloadFile', 'cancelled')
    expect(wrapper.find('.toast').exists()).toBe(false)
  })

  it.each([
    ['succeeds', () => Promise.resolve()],
    ['fails silently', () => Promise.reject(new Error('denied'))],
  ])('copies the address to the clipboard and previews the row; the write %s', async (_, outcome) => {
    const writeText = vi.fn(outcome)
    vi.stubGlobal('navigator', Object.create(navigator, { clipboard: { value: { writeText } } }))
    const { bridge, wrapper } = await parsedPage()
    const copy = wrapper.findAll('.link-item')[1].findAll('.btn-sm')[1]
    expect(copy.element.textContent).toBe('📋 复制 ')
    await copy.trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('i1')
    expect(bridge.argsOf('IsVideoLink')).toEqual([['i1']])
    expect(wrapper.find('.toast').exists()).toBe(false)
  })

  it('a click on the address text previews the row', async () => {
    const { bridge, wrapper } = await parsedPage()
    await wrapper.findAll('.link-url')[0].trigger('click')
    expect(bridge.argsOf('IsVideoLink')).toEqual([['c']])
  })
})

describe('row keys', () => {
  async function parsedPage() {
    const result = await page()
    await startParse(result.wrapper, 'https://v.example/1')
    await result.bridge.answer('SendHttpRequest', workResponse({ cover: 'c', images: ['i1', 'i2'] }))
    return result
  }
  const keydown = (element, key) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    element.dispatchEvent(event)
    return event
  }

  it.each([
    ['Enter', [['i1']]],
    [' ', [['i1']]],
    ['a', []],
    ['Tab', []],
  ])('%j on a focused row previews it as a click does: %j', async (key, previews) => {
    const { bridge, wrapper } = await parsedPage()
    const row = wrapper.findAll('.link-item')[1]
    expect(row.attributes('tabindex')).toBe('0')
    row.element.focus()
    const event = keydown(row.element, key)
    await flushPromises()
    expect(bridge.argsOf('IsVideoLink')).toEqual(previews)
    // Space must not scroll the list as well.
    expect(event.defaultPrevented).toBe(previews.length > 0)
  })

  // The browser turns Enter or Space on a focused button into that button's click, which reaches
  // the row as a mouse click does; the row must not act on the key as well.
  it.each([
    ['download', 'Enter'],
    ['download', ' '],
    ['copy', 'Enter'],
    ['copy', ' '],
  ])('a key on the %s button runs its click once and nothing more (%j)', async (which, key) => {
    const writeText = vi.fn(() => Promise.resolve())
    vi.stubGlobal('navigator', Object.create(navigator, { clipboard: { value: { writeText } } }))
    const { bridge, wrapper } = await parsedPage()
    const button = wrapper.findAll('.link-item')[1].findAll('.btn-sm')[which === 'download' ? 0 : 1]
    button.element.focus()
    keydown(button.element, key)
    await button.trigger('click')
    await flushPromises()
    expect(bridge.argsOf('DownloadFile')).toEqual(which === 'download' ? [['i1', 2]] : [])
    expect(writeText.mock.calls).toEqual(which === 'copy' ? [['i1']] : [])
    expect(bridge.argsOf('IsVideoLink')).toEqual([['i1']])
  })
})

describe('downloadAll', () => {
  it('sends the whole list and keeps its button disabled until the call returns', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'c', images: ['i'], videos: ['v'] }))
    const batch = () => wrapper.find('.btn-primary[style*="margin-bottom"]')

    await batch().trigger('click')
    expect(bridge.argsOf('BatchDownloadFiles')).toEqual([[['c', 'i', 'v']]])
    expect(batch().attributes('disabled')).toBeDefined()

    await bridge.answer('BatchDownloadFiles', null)
    expect(batch().attributes('disabled')).toBeUndefined()
  })
})
