// Links offered from the clipboard when the window gains focus, and text dropped on the window.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { appendDropped, droppedText } from '../../src/composables/useDropLinks.js'
import { mountPage, startParse, workResponse } from './support/fake-bridge.js'

let mounted
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.restoreAllMocks()
})

async function page(options) {
  const result = await mountPage(options)
  mounted = result.wrapper
  return result
}

const bar = (wrapper) => wrapper.find('.clipboard-offer')
const barButton = (wrapper, text) => bar(wrapper).findAll('button').find((b) => b.text() === text)
const input = (wrapper) => wrapper.find('textarea.form-textarea')

async function focusWindow() {
  window.dispatchEvent(new Event('focus'))
  await flushPromises()
}

// The window gains focus and the clipboard answers `links`.
async function readClipboard(bridge, links) {
  await focusWindow()
  await bridge.answer('ReadClipboardLinks', links)
}

describe('the clipboard offer', () => {
  it('reads nothing while 读取剪贴板 is off, as it is by default', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true)
    const { bridge } = await page()
    await focusWindow()
    expect(bridge.callsOf('ReadClipboardLinks')).toHaveLength(0)
  })

  it.each([
    [true, 1],
    [false, 0],
  ])('with the setting on, reads once at start when the page has focus (%s)', async (focused, reads) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused)
    const { bridge } = await page({ readClipboard: true })
    expect(bridge.callsOf('ReadClipboardLinks')).toHaveLength(reads)
  })

  it('offers the links neither parsed in this run nor in the input; 解析 puts them in the input and parses', async () => {
    const { bridge, wrapper } = await page({ readClipboard: true })
    // Parsed in this run, from a share text; another link typed in the input.
    await startParse(wrapper, '看看 https://v.example/parsed 复制此链接')
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'c' }))
    await input(wrapper).setValue('https://v.example/typed')

    await readClipboard(bridge, ['https://v.example/parsed', 'https://v.example/typed', 'https://v.example/new1'])
    expect(bar(wrapper).find('.clipboard-offer-text').text()).toBe('剪贴板中有 1 个链接')
    // A read holding nothing new hides the bar.
    await readClipboard(bridge, ['https://v.example/parsed'])
    expect(bar(wrapper).exists()).toBe(false)

    await readClipboard(bridge, ['https://v.example/new1', 'https://v.example/typed', 'https://v.example/new2'])
    expect(bar(wrapper).find('.clipboard-offer-text').text()).toBe('剪贴板中有 2 个链接')
    await barButton(wrapper, '解析').trigger('click')
    expect(input(wrapper).element.value).toBe('https://v.example/new1\nhttps://v.example/new2')
    expect(bar(wrapper).exists()).toBe(false)
    // Two links: the run of several links, one at a time.
    expect(bridge.argsOf('SendHttpRequest').slice(1)).toEqual([['https://v.example/new1']])

    // new1 is parsed now: a read of it alone offers nothing.
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'n1' }))
    await readClipboard(bridge, ['https://v.example/new1'])
    expect(bar(wrapper).exists()).toBe(false)
  })

  it('忽略 hides the bar and the same links are not offered again; other links are', async () => {
    const { bridge, wrapper } = await page({ readClipboard: true })
    await readClipboard(bridge, ['https://v.example/a', 'https://v.example/b'])
    await barButton(wrapper, '忽略').trigger('click')
    expect(bar(wrapper).exists()).toBe(false)
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(0)

    await readClipboard(bridge, ['https://v.example/b', 'https://v.example/a'])
    expect(bar(wrapper).exists()).toBe(false)
    await readClipboard(bridge, ['https://v.example/c'])
    expect(bar(wrapper).find('.clipboard-offer-text').text()).toBe('剪贴板中有 1 个链接')
  })

  it('a newer read replaces the bar and an older answer arriving late is dropped', async () => {
    const { bridge, wrapper } = await page({ readClipboard: true })
    await focusWindow()
    await focusWindow()
    const [older, newer] = bridge.callsOf('ReadClipboardLinks')
    await bridge.answerCall(newer, ['https://v.example/a'])
    await bridge.answerCall(older, ['https://v.example/b', 'https://v.example/c'])
    expect(bar(wrapper).find('.clipboard-offer-text').text()).toBe('剪贴板中有 1 个链接')
    await barButton(wrapper, '解析').trigger('click')
    expect(bridge.argsOf('SendHttpRequest')).toEqual([['https://v.example/a']])
  })

  it('turning the setting off in 设置 hides the bar and stops the reads', async () => {
    const { bridge, wrapper } = await page({ readClipboard: true })
    await readClipboard(bridge, ['https://v.example/a'])
    await wrapper.findAll('.menu-item-btn')[0].trigger('click')
    await flushPromises()
    const off = wrapper.findAll('input[name="read-clipboard"]')[0]
    await off.setValue(true)
    expect(bridge.argsOf('SetReadClipboard')).toEqual([[false]])
    expect(bar(wrapper).exists()).toBe(false)
    await focusWindow()
    expect(bridge.callsOf('ReadClipboardLinks')).toHaveLength(1)
  })
})

// A DataTransfer of the given types and their data.
const transfer = (data) => ({ types: Object.keys(data), getData: (type) => data[type] ?? '' })

describe('dropped text', () => {
  it.each([
    ['plain text, trimmed', { 'text/plain': '  https://v.example/a \n' }, 'https://v.example/a'],
    ['plain text before the address list', { 'text/plain': 'a', 'text/uri-list': 'https://u/' }, 'a'],
    [
      'an address list without its comment lines',
      { 'text/uri-list': '# from a browser\r\nhttps://v.example/a\r\n#x\r\nhttps://v.example/b\r\n' },
      'https://v.example/a\nhttps://v.example/b',
    ],
    ['files', { Files: '', 'text/uri-list': 'file:///home/u/a.mp4' }, ''],
    ['nothing readable', { 'text/html': '<b>x</b>' }, ''],
  ])('%s', (_, data, text) => {
    expect(droppedText(transfer(data))).toBe(text)
  })

  it.each([
    ['', 'https://v.example/a', 'https://v.example/a'],
    ['x', 'https://v.example/a', 'x\nhttps://v.example/a'],
    ['x\n', 'https://v.example/a', 'x\nhttps://v.example/a'],
    ['x', '', 'x'],
  ])('%j with %j dropped reads %j', (before, text, after) => {
    expect(appendDropped(before, text)).toBe(after)
  })

  it('anywhere on the window goes to the end of the input; a drop of files changes nothing', async () => {
    const { wrapper } = await page()
    const drop = async (data) => {
      const event = new Event('drop', { bubbles: true, cancelable: true })
      event.dataTransfer = transfer(data)
      wrapper.find('.link-list').element.dispatchEvent(event)
      await flushPromises()
      return event.defaultPrevented
    }
    await input(wrapper).setValue('https://v.example/a')
    expect(await drop({ 'text/plain': 'https://v.example/b' })).toBe(true)
    expect(await drop({ Files: '' })).toBe(true)
    expect(input(wrapper).element.value).toBe('https://v.example/a\nhttps://v.example/b')

    const over = (types) => {
      const event = new Event('dragover', { bubbles: true, cancelable: true })
      event.dataTransfer = { types, dropEffect: 'none' }
      window.dispatchEvent(event)
      return [event.defaultPrevented, event.dataTransfer.dropEffect]
    }
    expect(over(['text/uri-list'])).toEqual([true, 'copy'])
    expect(over(['Files'])).toEqual([true, 'none'])
  })
})
