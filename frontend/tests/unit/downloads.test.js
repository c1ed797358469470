// Each row's own download state, cancelling and retrying, as the page shows and drives them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { estimateSpeed, formatBytes, formatSpeed, runningText } from '../../src/composables/downloadState.js'
import { mountPage, startParse, workResponse } from './support/fake-bridge.js'

const KB = 1024
const MB = 1024 * 1024
const ADDRESSES = ['https://a/cover.jpg', 'https://a/1.jpg', 'https://a/2.mp4']

let mounted
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  vi.setSystemTime(0)
})
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.useRealTimers()
})

async function parsedPage(options, addresses = ADDRESSES) {
  const result = await mountPage(options)
  mounted = result.wrapper
  await startParse(result.wrapper, 'https://v.example/1')
  const [cover, ...images] = addresses
  await result.bridge.answer('SendHttpRequest', workResponse({ cover, images }))
  return result
}

const rowsOf = (wrapper) => wrapper.findAll('.link-item')
const stateOf = (wrapper, row) => rowsOf(wrapper)[row - 1].find('.download-state')
const stateText = (wrapper, row) => stateOf(wrapper, row).find('.download-state-text').text()
const rowButton = (wrapper, row, text) =>
  stateOf(wrapper, row).findAll('button.btn').find((b) => b.text() === text)
const batchButton = (wrapper) => wrapper.find('.btn-primary[style*="margin-bottom"]')
const retryAllButton = (wrapper) => wrapper.find('.batch-retry')
const progressBlock = (wrapper) => wrapper.find('.batch-download-progress')
const batchCancel = (wrapper) => progressBlock(wrapper).find('button')

const progress = (kind, row, state, received = 0, total = -1, extra = {}) => ({
  kind,
  row,
  state,
  received,
  total,
  ...extra,
})

async function emitAt(bridge, ms, value) {
  vi.setSystemTime(ms)
  await bridge.emit('DownloadProgress', value)
}

describe('formatting', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [12.3 * MB, '12.3 MB'],
    // Would round to 1024.0 KB: shown in the next unit.
    [MB - 1, '1.0 MB'],
    [29.1 * MB, '29.1 MB'],
    [3 * 1024 * MB, '3.0 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('%s bytes read %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })

  it.each([
    [{ received: 12.3 * MB, total: 29.1 * MB, speed: 4.1 * MB }, '42% · 12.3 MB / 29.1 MB · 4.1 MB/s'],
    [{ received: 12.3 * MB, total: 29.1 * MB, speed: null }, '42% · 12.3 MB / 29.1 MB'],
    // Rounded down: 100 % only once every byte is there.
    [{ received: 999, total: 1000, speed: 0 }, '99% · 999 B / 1000 B · 0 B/s'],
    [{ received: 12.3 * MB, total: -1, speed: 512 * KB }, '12.3 MB · 512.0 KB/s'],
    [{ received: 0, total: 0, speed: null }, '0 B'],
  ])('a running row with %o reads %j', (figures, text) => {
    expect(runningText(figures)).toBe(text)
  })

  it('speed is bytes per second', () => {
    expect(formatSpeed(4.1 * MB)).toBe('4.1 MB/s')
  })
})

describe('speed estimate', () => {
  it('reports the first rate as it is and blends later ones in by the time passed', () => {
    let e = estimateSpeed(null, 0, 0)
    expect(e.speed).toBeNull()
    e = estimateSpeed(e, 1 * MB, 1000)
    expect(e.speed).toBe(1 * MB)
    // 3 MB/s for one second against a 2 s time constant moves it 1 - e^-0.5 of the way.
    e = estimateSpeed(e, 4 * MB, 2000)
    expect(e.speed).toBeCloseTo(MB + (1 - Math.exp(-0.5)) * 2 * MB, 3)
    // A steady rate is reported as that rate whatever the report interval.
    let steady = estimateSpeed(estimateSpeed(null, 0, 0), 200 * KB, 100)
    for (const [t, bytes] of [[350, 700 * KB], [400, 800 * KB], [1400, 2800 * KB]]) {
      steady = estimateSpeed(steady, bytes, t)
      expect(steady.speed).toBeCloseTo(2000 * KB, 3)
    }
  })

  it('starts over when fewer bytes arrive (the transfer restarted) and ignores a report in the same instant', () => {
    const e = estimateSpeed(estimateSpeed(null, 0, 0), 5 * MB, 1000)
    expect(estimateSpeed(e, 5 * MB + 1, 1000)).toBe(e)
    expect(estimateSpeed(e, 1 * MB, 1500)).toEqual({ received: 1 * MB, at: 1500, speed: null })
  })
})

describe('row states from DownloadProgress', () => {
  const T = 29.1 * MB
  it.each([
    ['waiting', [progress('batch', 2, 'waiting')], '等待中'],
    ['running, no rate yet', [progress('batch', 2, 'running', 0, T)], '0% · 0 B / 29.1 MB'],
    [
      'running with its speed from successive reports',
      [progress('batch', 2, 'running', 8.2 * MB, T), progress('batch', 2, 'running', 12.3 * MB, T)],
      '42% · 12.3 MB / 29.1 MB · 4.1 MB/s',
    ],
    [
      'running without a known size',
      [progress('batch', 2, 'running', 8.2 * MB), progress('batch', 2, 'running', 12.3 * MB)],
      '12.3 MB · 4.1 MB/s',
    ],
    ['done', [progress('batch', 2, 'running', 5, 10), progress('batch', 2, 'done', 10, 10)], '已完成'],
    [
      'failed, with the error text',
      [progress('batch', 2, 'running', 5, 10), progress('batch', 2, 'failed', 5, 10, { error: '下载失败: 404 Not Found' })],
      '下载失败: 404 Not Found',
    ],
    ['cancelled', [progress('batch', 2, 'waiting'), progress('batch', 2, 'cancelled')], '已取消'],
    ['an unknown state changes nothing', [progress('batch', 2, 'waiting'), progress('batch', 2, 'paused')], '等待中'],
  ])('%s', async (_, events, text) => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    for (const [i, event] of events.entries()) await emitAt(bridge, i * 1000, event)
    expect(stateText(wrapper, 2)).toBe(text)
    // The other rows were not reported and show nothing.
    expect([stateOf(wrapper, 1).exists(), stateOf(wrapper, 3).exists()]).toEqual([false, false])
  })

  it('draws the bar at the percentage, or moving without a known size, and only while running', async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'running', 42, 100))
    await emitAt(bridge, 0, progress('batch', 2, 'running', 42))
    await emitAt(bridge, 0, progress('batch', 3, 'waiting'))
    const bar = (row) => stateOf(wrapper, row).find('.download-bar')
    expect(bar(1).classes()).not.toContain('download-bar-indeterminate')
    expect(bar(1).find('.download-bar-fill').element.style.width).toBe('42%')
    expect(bar(2).classes()).toContain('download-bar-indeterminate')
    expect(bar(3).exists()).toBe(false)
    expect(stateOf(wrapper, 1).classes()).toContain('download-state-running')
  })

  it('shows a failure in the error class and "已完成" reveals the file without previewing the row', async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'failed', 0, -1, { error: '写入失败: disk full' }))
    await emitAt(bridge, 0, progress('batch', 3, 'done', 10, 10))
    expect(stateOf(wrapper, 1).classes()).toContain('download-state-failed')

    await stateOf(wrapper, 3).find('.download-state-reveal').trigger('click')
    expect(bridge.argsOf('RevealDownload')).toEqual([[ADDRESSES[2], 3]])
    expect(bridge.callsOf('IsVideoLink')).toHaveLength(0)
  })

  it.each([
    ['a row the list does not have', progress('batch', 4, 'waiting')],
    ['row 0', progress('batch', 0, 'waiting')],
    ['an unknown kind', progress('other', 1, 'waiting')],
    ['a single report for a row not downloaded from here', progress('single', 1, 'running', 1, 2)],
    ['no object', 'running'],
  ])('ignores %s', async (_, value) => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, value)
    expect(wrapper.find('.download-state').exists()).toBe(false)
  })

  it('keeps the states until the next parse clears the list', async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'done', 1, 1))
    await bridge.answer('BatchDownloadFiles', null)
    await vi.advanceTimersByTimeAsync(10000)
    expect(stateText(wrapper, 1)).toBe('已完成')

    await startParse(wrapper, 'https://v.example/1')
    await bridge.answer('SendHttpRequest', workResponse({ cover: ADDRESSES[0], images: ADDRESSES.slice(1) }))
    expect(rowsOf(wrapper)).toHaveLength(3)
    expect(wrapper.find('.download-state').exists()).toBe(false)
  })
})

describe('reports of an older list', () => {
  it("are dropped once a new parse started, for the old list's batch and its single downloads", async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await rowsOf(wrapper)[2].find('.btn-success').trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'running', 1, 10))

    await startParse(wrapper, 'https://v.example/2')
    // Reports while the new parse is still out.
    await emitAt(bridge, 100, progress('batch', 1, 'running', 2, 10))
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'https://b/c.jpg', images: ['https://b/1.jpg', 'https://b/2.jpg'] }))
    await emitAt(bridge, 200, progress('batch', 1, 'running', 3, 10))
    await emitAt(bridge, 200, progress('batch', 2, 'failed', 0, -1, { error: 'x' }))
    await emitAt(bridge, 300, progress('single', 3, 'running', 5, 10))
    expect(wrapper.find('.download-state').exists()).toBe(false)
    expect(retryAllButton(wrapper).exists()).toBe(false)

    // A download the new list starts is shown again.
    await rowsOf(wrapper)[2].find('.btn-success').trigger('click')
    expect(bridge.argsOf('DownloadFile').at(-1)).toEqual(['https://b/2.jpg', 3])
    await emitAt(bridge, 400, progress('single', 3, 'running', 6, 10))
    expect(stateText(wrapper, 3)).toBe('60% · 6 B / 10 B')
    expect(stateOf(wrapper, 1).exists()).toBe(false)
  })

  it('still let the old batch be cancelled and release its button when it returns', async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'running', 1, 10))
    await startParse(wrapper, 'https://v.example/2')
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'https://b/c.jpg' }))

    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    await batchCancel(wrapper).trigger('click')
    expect(bridge.callsOf('CancelBatchDownload')).toHaveLength(1)
    await bridge.answer('BatchDownloadFiles', null)
    expect(batchButton(wrapper).attributes('disabled')).toBeUndefined()
    expect(progressBlock(wrapper).isVisible()).toBe(false)
  })
})

describe('cancel', () => {
  async function failedBatch() {
    const result = await parsedPage()
    const { bridge, wrapper } = result
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'done', 1, 1))
    await emitAt(bridge, 0, progress('batch', 2, 'failed', 0, -1, { error: 'e' }))
    await bridge.emit('BatchDownloadProgress', 100 / 3)
    await bridge.emit('BatchDownloadComplete', '批量下载完成')
    await bridge.answer('BatchDownloadFiles', null)
    await vi.advanceTimersByTimeAsync(2000)
    return result
  }

  it.each([
    [
      'a batch',
      async ({ wrapper }) => batchButton(wrapper).trigger('click'),
      'BatchDownloadFiles',
      [progress('batch', 1, 'running', 5, 10), progress('batch', 2, 'waiting'), progress('batch', 3, 'waiting')],
    ],
    [
      'a retry of the failed rows',
      async ({ wrapper }) => retryAllButton(wrapper).trigger('click'),
      'RetryFailedDownloads',
      [progress('batch', 2, 'running', 5, 10)],
    ],
  ])('%s: the block offers 取消 once rows report, and hides when the call returns', async (_, start, call, reports) => {
    const page = await failedBatch()
    const { bridge, wrapper } = page
    await start(page)
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    // Before the back-end reports (the folder dialog may still be open) the block is as it was.
    expect(progressBlock(wrapper).isVisible()).toBe(false)

    for (const report of reports) await emitAt(bridge, 0, report)
    // Reported rows make the batch cancellable even while nothing has finished (0 %).
    expect(progressBlock(wrapper).isVisible()).toBe(true)
    expect(batchCancel(wrapper).text()).toBe('取消')
    await bridge.emit('BatchDownloadProgress', 50)
    await batchCancel(wrapper).trigger('click')
    expect(bridge.callsOf('CancelBatchDownload')).toHaveLength(1)
    expect(batchCancel(wrapper).attributes('disabled')).toBeDefined()

    for (const report of reports) await emitAt(bridge, 0, { ...report, state: 'cancelled' })
    await bridge.emit('AppSuccess', '已取消批量下载, 已完成 1 个文件')
    expect(wrapper.find('.toast-message').text()).toBe('已取消批量下载, 已完成 1 个文件')
    expect(progressBlock(wrapper).isVisible()).toBe(true)
    await bridge.answer(call, null)
    expect(progressBlock(wrapper).isVisible()).toBe(false)
    expect(batchButton(wrapper).attributes('disabled')).toBeUndefined()
    expect(stateText(wrapper, reports[0].row)).toBe('已取消')
  })

  it('a cancel that came too late leaves the completed batch its 2000 ms at 100 %', async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 1, 'running', 5, 10))
    await batchCancel(wrapper).trigger('click')
    await bridge.emit('BatchDownloadProgress', 100)
    await bridge.emit('BatchDownloadComplete', '批量下载完成')
    await bridge.answer('BatchDownloadFiles', null)
    expect(progressBlock(wrapper).find('.progress-text').text()).toBe('100%')
    expect(progressBlock(wrapper).isVisible()).toBe(true)
    expect(batchCancel(wrapper).exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect(progressBlock(wrapper).isVisible()).toBe(false)
  })

  it('a single download: its row offers 取消 while it runs, which cancels that row only', async () => {
    const { bridge, wrapper } = await parsedPage()
    await rowsOf(wrapper)[1].find('.btn-success').trigger('click')
    const previews = bridge.callsOf('IsVideoLink').length
    await emitAt(bridge, 0, progress('single', 2, 'running', 1, 10))
    expect(stateOf(wrapper, 2).findAll('button').map((b) => b.text())).toEqual(['取消'])

    await rowButton(wrapper, 2, '取消').trigger('click')
    expect(bridge.argsOf('CancelDownload')).toEqual([[2]])
    expect(rowButton(wrapper, 2, '取消').attributes('disabled')).toBeDefined()
    expect(bridge.callsOf('IsVideoLink')).toHaveLength(previews)
    expect(bridge.callsOf('CancelBatchDownload')).toHaveLength(0)

    await emitAt(bridge, 100, progress('single', 2, 'cancelled', 1, 10))
    await bridge.answer('CancelDownload', null)
    expect(stateText(wrapper, 2)).toBe('已取消')
    expect(stateOf(wrapper, 2).find('button').exists()).toBe(false)
    expect(wrapper.find('.toast').exists()).toBe(false)
  })

  it('a batch row has no cancel of its own', async () => {
    const { bridge, wrapper } = await parsedPage()
    await batchButton(wrapper).trigger('click')
    await emitAt(bridge, 0, progress('batch', 2, 'running', 1, 10))
    expect(stateOf(wrapper, 2).find('button').exists()).toBe(false)
  })
})

describe('retry', () => {
  async function endedBatch(states) {
    const result = await parsedPage()
    const { bridge, wrapper } = result
    await batchButton(wrapper).trigger('click')
    for (const [row, state] of states.entries()) {
      await emitAt(bridge, 0, progress('batch', row + 1, state, 0, -1, state === 'failed' ? { error: '下载失败: reset' } : {}))
    }
    await bridge.emit('BatchDownloadComplete', '批量下载完成')
    return result
  }

  it('offers "重试失败的 N 个文件" once the batch with failures has returned, and runs it as a batch', async () => {
    const { bridge, wrapper } = await endedBatch(['failed', 'done', 'failed'])
    expect(retryAllButton(wrapper).exists()).toBe(false)
    await bridge.answer('BatchDownloadFiles', null)
    expect(retryAllButton(wrapper).text()).toBe('重试失败的 2 个文件')
    expect(retryAllButton(wrapper).classes()).toEqual(['btn', 'batch-retry'])

    await retryAllButton(wrapper).trigger('click')
    expect(bridge.argsOf('RetryFailedDownloads')).toEqual([[[]]])
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    expect(retryAllButton(wrapper).exists()).toBe(false)

    // The retried rows report under their own numbers; the retry counts its own rows.
    await emitAt(bridge, 0, progress('batch', 1, 'done', 1, 1))
    await emitAt(bridge, 0, progress('batch', 3, 'failed', 0, -1, { error: '下载失败: 503' }))
    await bridge.emit('BatchDownloadProgress', 50)
    expect(progressBlock(wrapper).find('.progress-text').text()).toBe('50%')
    await bridge.emit('BatchDownloadComplete', '批量下载完成')
    await bridge.answer('RetryFailedDownloads', null)
    expect(batchButton(wrapper).attributes('disabled')).toBeUndefined()
    expect([stateText(wrapper, 1), stateText(wrapper, 2), stateText(wrapper, 3)]).toEqual([
      '已完成',
      '已完成',
      '下载失败: 503',
    ])
    expect(retryAllButton(wrapper).text()).toBe('重试失败的 1 个文件')
  })

  it('offers nothing after a batch without failures', async () => {
    const { bridge, wrapper } = await endedBatch(['done', 'cancelled', 'done'])
    await bridge.answer('BatchDownloadFiles', null)
    expect(retryAllButton(wrapper).exists()).toBe(false)
  })

  it("a failed batch row's 重试 retries that row, and waits while a batch runs", async () => {
    const { bridge, wrapper } = await endedBatch(['done', 'failed', 'failed'])
    expect(rowButton(wrapper, 3, '重试').attributes('disabled')).toBeDefined()
    await bridge.answer('BatchDownloadFiles', null)

    await rowButton(wrapper, 3, '重试').trigger('click')
    expect(bridge.argsOf('RetryFailedDownloads')).toEqual([[[3]]])
    expect(bridge.callsOf('IsVideoLink')).toHaveLength(0)
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    expect(rowButton(wrapper, 2, '重试').attributes('disabled')).toBeDefined()
    expect(bridge.callsOf('DownloadFile')).toHaveLength(0)
  })

  it("a failed single row's 重试 downloads it again through the save dialog", async () => {
    const { bridge, wrapper } = await parsedPage()
    await rowsOf(wrapper)[0].find('.btn-success').trigger('click')
    await emitAt(bridge, 0, progress('single', 1, 'failed', 0, -1, { error: '下载失败: timeout' }))
    expect(stateText(wrapper, 1)).toBe('下载失败: timeout')
    expect(retryAllButton(wrapper).exists()).toBe(false)

    await rowButton(wrapper, 1, '重试').trigger('click')
    expect(bridge.argsOf('DownloadFile')).toEqual([
      [ADDRESSES[0], 1],
      [ADDRESSES[0], 1],
    ])
    expect(bridge.callsOf('RetryFailedDownloads')).toHaveLength(0)
    await emitAt(bridge, 100, progress('single', 1, 'running', 0, 10))
    expect(stateText(wrapper, 1)).toBe('0% · 0 B / 10 B')
  })
})
