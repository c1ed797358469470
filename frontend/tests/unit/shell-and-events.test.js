import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountPage, startParse, workResponse } from './support/fake-bridge.js'

let mounted
async function page(options) {
  const result = await mountPage(options)
  mounted = result.wrapper
  return result
}

beforeEach(() => {
  // Only the page's own timers are faked; flushPromises keeps its real setImmediate.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
})

afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  vi.useRealTimers()
})

const toast = (wrapper) => wrapper.find('.toast')
async function advance(wrapper, ms) {
  vi.advanceTimersByTime(ms)
  await wrapper.vm.$nextTick()
}

describe('start-up', () => {
  it('asks readiness, port and key in that order and subscribes once to the four events', async () => {
    const { bridge, wrapper } = await page({ ready: true, port: 5555, apikey: 'k-123' })
    expect(['IsReady', 'GetAvailablePort', 'GetApikey'].map((n) => bridge.callsOf(n).length)).toEqual([1, 1, 1])
    for (const event of ['BatchDownloadComplete', 'BatchDownloadProgress', 'AppError', 'AppSuccess']) {
      expect(bridge.listenerCount(event), event).toBe(1)
    }
    expect(wrapper.find('.status-text').text()).toBe('系统就绪，等待输入')
    expect(wrapper.find('.status-indicator').element.style.backgroundColor).toBe('rgb(222, 236, 249)')
    expect(wrapper.find('.status-dot').element.style.backgroundColor).toBe('rgb(16, 124, 16)')

    // The port and the key reach the preview and the settings field.
    await wrapper.findAll('.menu-item-btn')[0].trigger('click')
    expect(wrapper.find('input.form-input').element.value).toBe('k-123')
    await startParse(wrapper, 'l')
    await bridge.answer('SendHttpRequest', workResponse({ cover: 'https://a/v.mp4' }))
    await wrapper.find('.link-item').trigger('click')
    await bridge.answer('IsVideoLink', true)
    expect(wrapper.find('video').attributes('src')).toMatch(/^http:\/\/localhost:5555\/videoProxy\?link=/)
  })

  it('shows the not-ready indicator when the service did not answer at start', async () => {
    const { wrapper } = await page({ ready: false })
    expect(wrapper.find('.status-text').text()).toBe('系统未就绪')
    expect(wrapper.find('.status-indicator').element.style.backgroundColor).toBe('rgb(255, 227, 227)')
    expect(wrapper.find('.status-dot').element.style.backgroundColor).toBe('red')
  })

  it('cancels the context menu everywhere, the text area included', async () => {
    const { wrapper } = await page()
    for (const target of [document.body, wrapper.find('textarea').element]) {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      target.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(true)
    }
  })

  it.each([
    ['window-btn-minimize', '最小化', 'minimise'],
    ['window-btn-maximize', '最大化', 'toggleMaximise'],
    ['window-btn-close', '关闭', 'quit'],
  ])('the %s button, named %s, asks the shell to %s', async (cls, name, request) => {
    const { bridge, wrapper } = await page()
    const button = wrapper.find(`.window-btn.${cls}`)
    expect([button.attributes('title'), button.attributes('aria-label')]).toEqual([name, name])
    await button.trigger('click')
    expect(bridge.windowRequests).toEqual([request])
  })

  it('keeps the title bar as the drag region', async () => {
    const { wrapper } = await page()
    expect(wrapper.find('header.header').element.style.getPropertyValue('--fennex-draggable').trim()).toBe('drag')
    expect(wrapper.find('.logo').element.textContent).toBe(' 短链解析 ')
  })
})

describe('notifications', () => {
  it.each([
    ['AppError', 'error', '错误', '服务返回错误'],
    ['AppSuccess', 'success', '成功', '密钥已保存'],
    ['AppError', 'error', '错误', ''],
  ])('%s shows a %s notification titled %s', async (event, type, title, message) => {
    const { bridge, wrapper } = await page()
    await bridge.emit(event, message)
    expect(toast(wrapper).classes()).toEqual(['toast', `toast-${type}`])
    expect(toast(wrapper).find('.toast-title').text()).toBe(title)
    expect(toast(wrapper).find('.toast-message').element.textContent).toBe(message)
  })

  it('replaces a notification in place and restarts its time from the new one', async () => {
    const { bridge, wrapper } = await page()
    await bridge.emit('AppError', 'first')
    const element = toast(wrapper).element
    await advance(wrapper, 2000)
    await bridge.emit('AppSuccess', 'second')

    expect(toast(wrapper).element).toBe(element)
    expect(toast(wrapper).classes()).toContain('toast-success')
    expect(toast(wrapper).find('.toast-message').text()).toBe('second')
    expect(toast(wrapper).find('.toast-icon path').attributes('d')).toMatch(/^M10 0C4.48.*l-9 9z$/)

    await advance(wrapper, 2999) // the first one's deadline has passed
    expect(toast(wrapper).exists()).toBe(true)
    await advance(wrapper, 1)
    expect(toast(wrapper).exists()).toBe(false)
  })

  it('closing by the button cancels the timer; the next one gets a fresh 3000 ms', async () => {
    const { bridge, wrapper } = await page()
    await bridge.emit('AppError', 'first')
    await toast(wrapper).find('.toast-close').trigger('click')
    expect(toast(wrapper).exists()).toBe(false)

    await advance(wrapper, 1000)
    await bridge.emit('AppSuccess', 'second')
    await advance(wrapper, 2500) // past the cancelled timer's deadline
    expect(toast(wrapper).exists()).toBe(true)
    await advance(wrapper, 500)
    expect(toast(wrapper).exists()).toBe(false)
  })
})

describe('batch download events', () => {
  async function runningBatch() {
    const result = await page()
    await startParse(result.wrapper, 'l')
    await result.bridge.answer('SendHttpRequest', workResponse({ images: ['a', 'b'] }))
    await result.wrapper.find('.btn-primary[style*="margin-bottom"]').trigger('click')
    return result
  }
  const progressBlock = (wrapper) => wrapper.find('.batch-download-progress')
  const batchButton = (wrapper) => wrapper.find('.btn-primary[style*="margin-bottom"]')

  it.each([
    [0.4, 0],
    [12.5, 13],
    [33.33, 33],
    [66.67, 67],
    [99.5, 100],
  ])('progress %s is shown as %s percent', async (value, shown) => {
    const { bridge, wrapper } = await runningBatch()
    await bridge.emit('BatchDownloadProgress', value)
    expect(progressBlock(wrapper).isVisible()).toBe(shown > 0)
    expect(progressBlock(wrapper).find('.progress-text').text()).toBe(`${shown}%`)
    expect(progressBlock(wrapper).find('.progress-fill').element.style.width).toBe(`${shown}%`)
  })

  it('ignores a completion with any other text', async () => {
    const { bridge, wrapper } = await runningBatch()
    await bridge.emit('BatchDownloadProgress', 50)
    await bridge.emit('BatchDownloadComplete', '批量下载完成 ')
    await advance(wrapper, 5000)
    expect(toast(wrapper).exists()).toBe(false)
    expect(progressBlock(wrapper).isVisible()).toBe(true)
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
  })

  it('on completion notifies at once and resets the batch state 2000 ms later', async () => {
    const { bridge, wrapper } = await runningBatch()
    await bridge.emit('BatchDownloadProgress', 100)
    await bridge.emit('BatchDownloadComplete', '批量下载完成')
    expect(toast(wrapper).classes()).toContain('toast-success')
    expect([toast(wrapper).find('.toast-title').text(), toast(wrapper).find('.toast-message').text()]).toEqual([
      '操作成功',
      '文件已成功下载',
    ])

    // Another notification meanwhile does not cancel the reset.
    await bridge.emit('AppError', 'x')
    await advance(wrapper, 1999)
    expect(progressBlock(wrapper).isVisible()).toBe(true)
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
    await advance(wrapper, 1)
    expect(progressBlock(wrapper).isVisible()).toBe(false)
    expect(batchButton(wrapper).attributes('disabled')).toBeUndefined()
  })

  it('a batch started within 2000 ms of the last completion is not reset by it and starts at 0', async () => {
    const { bridge, wrapper } = await runningBatch()
    await bridge.emit('BatchDownloadProgress', 100)
    await bridge.emit('BatchDownloadComplete', '批量下载完成')
    await bridge.answer('BatchDownloadFiles', null)
    await advance(wrapper, 1500)

    await batchButton(wrapper).trigger('click')
    expect(bridge.callsOf('BatchDownloadFiles')).toHaveLength(2)
    expect(progressBlock(wrapper).isVisible()).toBe(false)
    await bridge.emit('BatchDownloadProgress', 40)
    await advance(wrapper, 5000) // well past the first batch's reset
    expect(progressBlock(wrapper).find('.progress-text').text()).toBe('40%')
    expect(progressBlock(wrapper).isVisible()).toBe(true)
    expect(batchButton(wrapper).attributes('disabled')).toBeDefined()
  })
})
