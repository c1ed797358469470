// Ticking rows for a batch, and the rows the record says were saved before.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountPage, startParse, workResponse } from './support/fake-bridge.js'

let mounted
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
})
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.useRealTimers()
})

const wait = (ms) => vi.advanceTimersByTimeAsync(ms)

async function page() {
  const result = await mountPage()
  mounted = result.wrapper
  return result
}

const work = (cover, images = []) => workResponse({ cover, images })

// Two works of three rows each: rows 1-3 are a1 a2 a3, rows 4-6 b1 b2 b3.
async function twoWorks() {
  const result = await page()
  await startParse(result.wrapper, 'https://v.example/a https://v.example/b')
  await result.bridge.answer('SendHttpRequest', work('a1', ['a2', 'a3']))
  await wait(500)
  await result.bridge.answer('SendHttpRequest', work('b1', ['b2', 'b3']))
  return result
}

async function oneWork(addresses = ['c', 'i1', 'i2']) {
  const result = await page()
  await startParse(result.wrapper, 'https://v.example/1')
  const [cover, ...images] = addresses
  await result.bridge.answer('SendHttpRequest', work(cover, images))
  return result
}

const rowBoxes = (wrapper) => wrapper.findAll('.link-item input.link-select')
const groupBoxes = (wrapper) => wrapper.findAll('.work-group input.work-group-select')
const tickedRows = (wrapper) =>
  rowBoxes(wrapper)
    .map((box, i) => (box.element.checked ? i + 1 : null))
    .filter(Boolean)
const groupLook = (wrapper) =>
  groupBoxes(wrapper).map(({ element }) => (element.indeterminate ? 'some' : element.checked ? 'all' : 'none'))
const batchButton = (wrapper) => wrapper.find('.btn-primary[style*="margin-bottom"]')

// A click as the browser gives it (jsdom flips the box as it dispatches the click), Shift or not.
const clickBox = (box, shiftKey = false) => box.trigger('click', { shiftKey })

describe('ticking rows', () => {
  it('each row has a labelled check box; ticking one does not preview it', async () => {
    const { bridge, wrapper } = await twoWorks()
    expect(rowBoxes(wrapper).map((b) => b.attributes('aria-label'))).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => `选择第 ${n} 项`),
    )
    await clickBox(rowBoxes(wrapper)[1])
    expect(tickedRows(wrapper)).toEqual([2])
    expect(bridge.callsOf('IsVideoLink')).toHaveLength(0)
  })

  it('Shift+click sets every row from the last clicked to this one, across works, either way', async () => {
    const { wrapper } = await twoWorks()
    await clickBox(rowBoxes(wrapper)[1])
    await clickBox(rowBoxes(wrapper)[4], true)
    expect(tickedRows(wrapper)).toEqual([2, 3, 4, 5])
    expect(groupLook(wrapper)).toEqual(['some', 'some'])

    // Upwards from row 5, unticking: row 3 is unticked, and with it 4 and 5.
    await clickBox(rowBoxes(wrapper)[2], true)
    expect(tickedRows(wrapper)).toEqual([2])
    // A plain click moves the anchor without a range.
    await clickBox(rowBoxes(wrapper)[5])
    await clickBox(rowBoxes(wrapper)[3], true)
    expect(tickedRows(wrapper)).toEqual([2, 4, 5, 6])
    expect(groupLook(wrapper)).toEqual(['some', 'all'])
  })

  it("a work's box ticks all its rows, unticks them once all are ticked, and shows some as indeterminate", async () => {
    const { wrapper } = await twoWorks()
    expect(groupBoxes(wrapper).map((b) => b.attributes('aria-label'))).toEqual([
      '选择整个作品 小狐 · 海边的日落',
      '选择整个作品 小狐 · 海边的日落',
    ])
    await clickBox(rowBoxes(wrapper)[4])
    expect(groupLook(wrapper)).toEqual(['none', 'some'])
    await clickBox(groupBoxes(wrapper)[1])
    expect(tickedRows(wrapper)).toEqual([4, 5, 6])
    expect(groupLook(wrapper)).toEqual(['none', 'all'])
    await clickBox(groupBoxes(wrapper)[0])
    expect(tickedRows(wrapper)).toEqual([1, 2, 3, 4, 5, 6])
    await clickBox(groupBoxes(wrapper)[1])
    expect(tickedRows(wrapper)).toEqual([1, 2, 3])
    expect(groupLook(wrapper)).toEqual(['all', 'none'])
  })

  it('the batch button downloads everything with none ticked, else the ticked numbers in list order', async () => {
    const { bridge, wrapper } = await twoWorks()
    expect(batchButton(wrapper).text()).toBe('📥 批量下载全部')
    await batchButton(wrapper).trigger('click')
    expect(bridge.argsOf('BatchDownloadFiles')).toEqual([[['a1', 'a2', 'a3', 'b1', 'b2', 'b3']]])
    await bridge.answer('BatchDownloadFiles', null)

    // Ticked out of order; a saved row counts as any other.
    await bridge.answer('GetSavedFiles', [null, null, null, null, '/saved/b2.jpg', null])
    for (const index of [4, 0, 5]) await clickBox(rowBoxes(wrapper)[index])
    expect(batchButton(wrapper).text()).toBe('📥 下载选中 (3)')
    await batchButton(wrapper).trigger('click')
    expect(bridge.argsOf('BatchDownloadSelected')).toEqual([[['a1', 'a2', 'a3', 'b1', 'b2', 'b3'], [1, 5, 6]]])
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    expect(bridge.callsOf('BatchDownloadFiles')).toHaveLength(1)
    await bridge.answer('BatchDownloadSelected', null)
    expect(batchButton(wrapper).attributes('disabled')).toBeUndefined()

    for (const index of [4, 0, 5]) await clickBox(rowBoxes(wrapper)[index])
    expect(batchButton(wrapper).text()).toBe('📥 批量下载全部')
  })

  it('ticks clear when the next parse replaces the list, not while a run appends to it', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/a https://v.example/b')
    await bridge.answer('SendHttpRequest', work('a1', ['a2']))
    await clickBox(rowBoxes(wrapper)[1])
    await wait(500)
    await bridge.answer('SendHttpRequest', work('b1'))
    expect(tickedRows(wrapper)).toEqual([2])

    await startParse(wrapper, 'https://v.example/c')
    await bridge.answer('SendHttpRequest', work('a1', ['a2']))
    expect(tickedRows(wrapper)).toEqual([])
    expect(batchButton(wrapper).text()).toBe('📥 批量下载全部')
  })
})

const stateTexts = (wrapper) =>
  wrapper.findAll('.link-item').map((row) => {
    const text = row.find('.download-state-text')
    return text.exists() ? text.text() : null
  })

describe('rows saved before', () => {
  it('asks for the whole list once the parse answered and marks the rows with a path as 已保存', async () => {
    const { bridge, wrapper } = await oneWork()
    expect(bridge.argsOf('GetSavedFiles')).toEqual([[['c', 'i1', 'i2']]])
    expect(stateTexts(wrapper)).toEqual([null, null, null])
    await bridge.answer('GetSavedFiles', [null, '/home/u/i1.jpg', ''])
    expect(stateTexts(wrapper)).toEqual([null, '已保存', null])

    // It looks and acts as a finished download: its text reveals the file, the row is not previewed.
    const reveal = wrapper.findAll('.link-item')[1].find('button.download-state-reveal')
    await reveal.trigger('click')
    expect(bridge.argsOf('RevealDownload')).toEqual([['i1', 2]])
    expect(bridge.callsOf('IsVideoLink')).toHaveLength(0)
  })

  it('drops an answer asked for an older list, and one overtaken by a later answer for the same list', async () => {
    const { bridge, wrapper } = await oneWork(['old'])
    const [oldAsk] = bridge.callsOf('GetSavedFiles')
    await startParse(wrapper, 'https://v.example/2')
    await bridge.answer('SendHttpRequest', work('new', ['n1']))
    await bridge.answerCall(oldAsk, ['/saved/old.jpg'])
    expect(stateTexts(wrapper)).toEqual([null, null])

    // A run of two links whose second answer is slow: the first work's row is asked for during the
    // run, the whole list at its end. The earlier answer, arriving last, changes nothing.
    await startParse(wrapper, 'https://v.example/a https://v.example/b')
    await bridge.answer('SendHttpRequest', work('a1'))
    await wait(1500)
    await bridge.answer('SendHttpRequest', work('b1'))
    const asks = bridge.callsOf('GetSavedFiles').slice(2)
    expect(asks.map((c) => c.args[0])).toEqual([['a1'], ['a1', 'b1']])
    await bridge.answerCall(asks[1], [null, '/saved/b1.jpg'])
    await bridge.answerCall(asks[0], ['/saved/a1.jpg'])
    expect(stateTexts(wrapper)).toEqual([null, '已保存'])
  })

  it('asks a handful of times while 20 links are parsed, and for the whole list at the end', async () => {
    const { bridge, wrapper } = await page()
    const links = Array.from({ length: 20 }, (_, i) => `https://v.example/${i + 1}`)
    await startParse(wrapper, links.join('\n'))
    for (const [i] of links.entries()) {
      if (i > 0) await wait(500)
      // The service takes its time over each link.
      await wait(300)
      await bridge.answer('SendHttpRequest', work(`w${i + 1}`))
    }
    const asks = bridge.argsOf('GetSavedFiles')
    expect(asks.length).toBeGreaterThanOrEqual(2)
    expect(asks.length).toBeLessThanOrEqual(5)
    expect(asks.at(-1)).toEqual([links.map((_, i) => `w${i + 1}`)])
    await wait(10000)
    expect(bridge.argsOf('GetSavedFiles')).toHaveLength(asks.length)
  })

  it("a row's own download shows over the mark; a batch's skipped row reads 已保存 and reveals", async () => {
    const { bridge, wrapper } = await oneWork()
    await bridge.answer('GetSavedFiles', ['/saved/c.jpg', null, null])
    await wrapper.findAll('.link-item')[0].find('.btn-success').trigger('click')
    expect(bridge.argsOf('DownloadFile')).toEqual([['c', 1]])
    await bridge.emit('DownloadProgress', { kind: 'single', row: 1, state: 'running', received: 5, total: 10 })
    expect(stateTexts(wrapper)[0]).toBe('50% · 5 B / 10 B')

    await batchButton(wrapper).trigger('click')
    await bridge.emit('DownloadProgress', { kind: 'batch', row: 2, state: 'skipped', received: 0, total: -1 })
    expect(stateTexts(wrapper)).toEqual(['50% · 5 B / 10 B', '已保存', null])
    await wrapper.findAll('.link-item')[1].find('button.download-state-reveal').trigger('click')
    expect(bridge.argsOf('RevealDownload')).toEqual([['i1', 2]])
  })
})
