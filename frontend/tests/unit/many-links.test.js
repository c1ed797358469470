import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { EMPTY_RESPONSE, mountPage, rowUrls, startParse, workResponse } from './support/fake-bridge.js'

const parseButton = (wrapper) => wrapper.find('aside.panel > button.btn-primary')
const stopButton = (wrapper) => wrapper.find('.parse-stop')
const batchButton = (wrapper) => wrapper.find('.btn-primary[style*="margin-bottom"]')
const linkBadge = (wrapper) => wrapper.findAll('.panel-badge')[1].text()
const rowTitles = (wrapper) => wrapper.findAll('.link-title').map((t) => t.element.textContent)
const cardValues = (wrapper) => wrapper.findAll('.info-value').map((v) => v.text())
// The list from top to bottom: group lines and rows, as a user reads it.
const listLines = (wrapper) =>
  wrapper.findAll('.work-group, .link-item').map((line) => {
    if (line.classes('work-group-failed')) {
      return `失败 ${line.find('.work-group-link').text()}: ${line.find('.work-group-reason').text()}`
    }
    if (line.classes('work-group')) {
      return `${line.find('.work-group-platform').text()} ${line.find('.work-group-title').text()} (${line.find('.work-group-count').text()})`
    }
    return `${line.find('.link-title').text().replace('🎬|🖼️ 点击预览 ', '')} ${line.find('.link-url').text()}`
  })

const work = (author, title, cover, images = [], platform = '抖音') =>
  workResponse({ cover, images, data: { author, title, platform } })

const SHARE_TEXT = [
  '7.43 复制打开抖音，看看【小鱼的作品】夏日海边 https://v.douyin.com/one/ 复制此链接',
  '【猫咪-哔哩哔哩】 https://b23.tv/two',
  'http://xhslink.com/a/three，复制本条信息，打开【小红书】App查看精彩内容！',
].join('\n')
const LINKS = ['https://v.douyin.com/one/', 'https://b23.tv/two', 'http://xhslink.com/a/three']

let mounted
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
})
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.useRealTimers()
})

async function page() {
  const result = await mountPage()
  mounted = result.wrapper
  return result
}

// Lets the pause after an answer run out (or not quite).
const wait = (ms) => vi.advanceTimersByTimeAsync(ms)

describe('a text of several links', () => {
  it('parses each link alone, in order, 500 ms after each answer, and lists every work as a group', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/before')
    await bridge.answer('SendHttpRequest', work('旧', '旧作', 'old'))

    await startParse(wrapper, SHARE_TEXT)
    // Cleared before any answer; the first link goes out at once, alone.
    expect(rowUrls(wrapper)).toEqual([])
    expect(wrapper.find('.info-card').exists()).toBe(false)
    expect(bridge.argsOf('SendHttpRequest').slice(1)).toEqual([[LINKS[0]]])
    expect(parseButton(wrapper).attributes('disabled')).toBeDefined()
    expect(parseButton(wrapper).find('.btn-loading').element.textContent).toBe(' 解析中 1/3... ')
    expect(stopButton(wrapper).text()).toBe('停止')

    await bridge.answer('SendHttpRequest', work('小鱼', '夏日海边', 'c1', ['i1']))
    expect(cardValues(wrapper)).toEqual(['抖音', '小鱼', '夏日海边'])
    // The batch waits for the run's end.
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    await wait(499)
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(2)
    await wait(1)
    expect(bridge.argsOf('SendHttpRequest').slice(1)).toEqual([[LINKS[0]], [LINKS[1]]])
    expect(parseButton(wrapper).find('.btn-loading').element.textContent).toBe(' 解析中 2/3... ')

    await bridge.answer('SendHttpRequest', work('猫', '第一次见到雪', 'c2', [], '哔哩哔哩'))
    await wait(500)
    await bridge.answer('SendHttpRequest', work('橘子汽水', '', 'c3', ['i3a', 'i3b'], '小红书'))

    expect(listLines(wrapper)).toEqual([
      '抖音 小鱼 · 夏日海边 (2 个链接)',
      '(1) c1',
      '(2) i1',
      '哔哩哔哩 猫 · 第一次见到雪 (1 个链接)',
      '(3) c2',
      '小红书 橘子汽水 (3 个链接)',
      '(4) c3',
      '(5) i3a',
      '(6) i3b',
    ])
    expect(linkBadge(wrapper)).toBe('6 个链接')
    expect(parseButton(wrapper).text()).toBe('解析链接')
    expect(stopButton(wrapper).exists()).toBe(false)
    expect(batchButton(wrapper).attributes('disabled')).toBeUndefined()
    // The card keeps the first work until a row is clicked, then follows the rows.
    expect(cardValues(wrapper)).toEqual(['抖音', '小鱼', '夏日海边'])
    await wrapper.findAll('.link-item')[4].trigger('click')
    expect(cardValues(wrapper)).toEqual(['小红书', '橘子汽水', ''])
    expect(bridge.argsOf('IsVideoLink')).toEqual([['i3a']])

    // Every row of every work, in list order, as one batch; a row's own download keeps its number.
    await batchButton(wrapper).trigger('click')
    expect(bridge.argsOf('BatchDownloadFiles')).toEqual([[['c1', 'i1', 'c2', 'c3', 'i3a', 'i3b']]])
    await wrapper.findAll('.link-item')[2].find('.btn-success').trigger('click')
    expect(bridge.argsOf('DownloadFile')).toEqual([['c2', 3]])
  })

  it('keeps a failed link as a line with its reason; a retry appends its work with the next numbers', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, SHARE_TEXT)
    await bridge.answer('SendHttpRequest', work('小鱼', '夏日海边', 'c1'))
    await wait(500)
    // The back-end's AppError reaches the page before the call's empty answer.
    await bridge.emit('AppError', 'API 密钥无效或已过期')
    await bridge.answer('SendHttpRequest', EMPTY_RESPONSE)
    expect(wrapper.find('.toast-message').text()).toBe('API 密钥无效或已过期')
    await wait(500)
    await bridge.fail('SendHttpRequest', 'bridge gone')

    expect(listLines(wrapper)).toEqual([
      '抖音 小鱼 · 夏日海边 (1 个链接)',
      '(1) c1',
      `失败 ${LINKS[1]}: API 密钥无效或已过期`,
      `失败 ${LINKS[2]}: 解析失败`,
    ])
    const retryOf = (index) => wrapper.findAll('.work-group-failed')[index].find('button')

    // A retry that fails again keeps the line with the new reason, and blocks other parses meanwhile.
    await retryOf(1).trigger('click')
    expect(bridge.argsOf('SendHttpRequest').at(-1)).toEqual([LINKS[2]])
    expect(retryOf(0).attributes('disabled')).toBeDefined()
    expect(parseButton(wrapper).attributes('disabled')).toBeDefined()
    await bridge.emit('AppError', '请求失败,请检查网络连接')
    await bridge.answer('SendHttpRequest', EMPTY_RESPONSE)
    expect(listLines(wrapper).at(-1)).toBe(`失败 ${LINKS[2]}: 请求失败,请检查网络连接`)

    await retryOf(0).trigger('click')
    await bridge.answer('SendHttpRequest', work('猫', '雪', 'c2', ['i2']))
    expect(listLines(wrapper)).toEqual([
      '抖音 小鱼 · 夏日海边 (1 个链接)',
      '(1) c1',
      `失败 ${LINKS[2]}: 请求失败,请检查网络连接`,
      '抖音 猫 · 雪 (2 个链接)',
      '(2) c2',
      '(3) i2',
    ])
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(5)
    expect(linkBadge(wrapper)).toBe('3 个链接')
    expect(cardValues(wrapper)).toEqual(['抖音', '小鱼', '夏日海边'])
  })

  it.each([
    ['while a call is in flight: after its answer', 0],
    ['during the pause: at once', 200],
  ])('stops %s', async (_, pauseBeforeStop) => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, SHARE_TEXT)
    if (pauseBeforeStop > 0) {
      await bridge.answer('SendHttpRequest', work('小鱼', '夏日海边', 'c1'))
      await wait(pauseBeforeStop)
    }
    await stopButton(wrapper).trigger('click')
    if (pauseBeforeStop === 0) {
      expect(stopButton(wrapper).attributes('disabled')).toBeDefined()
      await bridge.answer('SendHttpRequest', work('小鱼', '夏日海边', 'c1'))
    }
    await wait(2000)
    expect(bridge.argsOf('SendHttpRequest')).toEqual([[LINKS[0]]])
    expect(rowUrls(wrapper)).toEqual(['c1'])
    expect(parseButton(wrapper).text()).toBe('解析链接')
    expect(stopButton(wrapper).exists()).toBe(false)
  })

  it('parses the first 50 of more links and says so', async () => {
    const { bridge, wrapper } = await page()
    const links = Array.from({ length: 52 }, (_, i) => `https://b23.tv/w${i + 1}`)
    await startParse(wrapper, links.join(' '))
    expect(wrapper.find('.toast-error .toast-message').text()).toBe('一次最多解析 50 个链接, 只解析了前 50 个')
    expect(parseButton(wrapper).find('.btn-loading').element.textContent).toBe(' 解析中 1/50... ')
    for (let i = 0; i < 50; i += 1) {
      await bridge.answer('SendHttpRequest', work('a', `t${i}`, `c${i}`))
      await wait(500)
    }
    expect(bridge.argsOf('SendHttpRequest')).toEqual(links.slice(0, 50).map((link) => [link]))
    expect(rowTitles(wrapper).at(-1)).toBe('🎬|🖼️ 点击预览 (50)')
    expect(parseButton(wrapper).text()).toBe('解析链接')
  })

  it('ignores a history pick while the run lasts', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, SHARE_TEXT)
    await wrapper.findAll('.menu-item-btn')[1].trigger('click')
    await bridge.answer('LoadHistory', [{ hash: 'h', url: 'https://v.example/old', time: '2024-01-01 10:00:00' }])
    await wrapper.find('.history-item').trigger('click')
    expect(bridge.argsOf('SendHttpRequest')).toEqual([[LINKS[0]]])
  })
})

describe('a text of one link or none', () => {
  it.each([
    ['one share text', '7.43 复制打开抖音，看看【小鱼的作品】 https://v.douyin.com/one/ 复制此链接\n'],
    ['one link twice', 'https://b23.tv/two https://b23.tv/two。'],
    ['no link', '  小鱼的作品  '],
  ])('%s is sent whole, untrimmed, and listed as one work without group lines', async (_, text) => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, text)
    expect(parseButton(wrapper).find('.btn-loading').element.textContent).toBe(' 解析中... ')
    expect(stopButton(wrapper).exists()).toBe(false)
    expect(bridge.argsOf('SendHttpRequest')).toEqual([[text]])
    await bridge.answer('SendHttpRequest', work('小鱼', '夏日海边', 'c1', ['i1']))
    expect(listLines(wrapper)).toEqual(['(1) c1', '(2) i1'])
    await wait(1000)
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(1)
  })
})
