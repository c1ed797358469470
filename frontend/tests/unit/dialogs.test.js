import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { mountPage, startParse, workResponse } from './support/fake-bridge.js'

let mounted
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
})

async function page(options) {
  const result = await mountPage(options)
  mounted = result.wrapper
  return result
}

const settingsDialog = (wrapper) => wrapper.find('.modal-overlay input.form-input').exists()
const historyDialog = (wrapper) => wrapper.find('.history-list').exists()
const keyField = (wrapper) => wrapper.find('input.form-input')
const openSettings = (wrapper) => wrapper.findAll('.menu-item-btn')[0].trigger('click')
const openHistory = (wrapper) => wrapper.findAll('.menu-item-btn')[1].trigger('click')
const footerButton = (wrapper, text) => wrapper.findAll('.modal-footer .btn').find((b) => b.text() === text)

const HISTORY = [
  { hash: 'h3', url: 'https://v.example/3', time: '2024-05-03 10:00:00' },
  { hash: 'h2', url: 'https://v.example/2', time: '2024-05-02 09:00:00' },
  { hash: 'h1', url: 'https://v.example/1', time: '2024-05-01 08:00:00' },
]

describe('settings dialog', () => {
  it('shows the key read at start, masked', async () => {
    const { wrapper } = await page({ apikey: 'secret-1' })
    expect(settingsDialog(wrapper)).toBe(false)
    await openSettings(wrapper)
    expect(keyField(wrapper).attributes('type')).toBe('password')
    expect(keyField(wrapper).element.value).toBe('secret-1')
    expect(keyField(wrapper).attributes('placeholder')).toBe('请输入 API 密钥')
  })

  it.each([
    ['确定', (wrapper) => footerButton(wrapper, '确定').trigger('click')],
    ['Enter released in the field', (wrapper) => keyField(wrapper).trigger('keyup', { key: 'Enter' })],
  ])('saves the typed key, untrimmed, by %s and closes only on success', async (_, save) => {
    const { bridge, wrapper } = await page()
    await openSettings(wrapper)
    await keyField(wrapper).setValue(' new-key ')
    await save(wrapper)
    expect(bridge.argsOf('SetApikey')).toEqual([[' new-key ']])
    expect(settingsDialog(wrapper)).toBe(true)
    await bridge.answer('SetApikey', null)
    expect(settingsDialog(wrapper)).toBe(false)
  })

  it('stays open with the typed key when saving fails', async () => {
    const { bridge, wrapper } = await page()
    await openSettings(wrapper)
    await keyField(wrapper).setValue('bad')
    await footerButton(wrapper, '确定').trigger('click')
    await bridge.fail('SetApikey', 'permission denied')
    expect(settingsDialog(wrapper)).toBe(true)
    expect(keyField(wrapper).element.value).toBe('bad')
  })

  it.each([
    ['取消', (wrapper) => footerButton(wrapper, '取消').trigger('click')],
    ['the close button', (wrapper) => wrapper.find('.modal-close').trigger('click')],
    ['the overlay', (wrapper) => wrapper.find('.modal-overlay').trigger('click')],
  ])('closing by %s stores nothing and keeps the typed text for next time', async (_, close) => {
    const { bridge, wrapper } = await page({ apikey: 'stored' })
    await openSettings(wrapper)
    await keyField(wrapper).setValue('typed')
    await close(wrapper)
    expect(settingsDialog(wrapper)).toBe(false)
    expect(bridge.callsOf('SetApikey')).toHaveLength(0)
    await openSettings(wrapper)
    expect(keyField(wrapper).element.value).toBe('typed')
  })

  it('stays open for clicks inside its box', async () => {
    const { wrapper } = await page()
    await openSettings(wrapper)
    for (const selector of ['.modal-container', '.form-label', 'input.form-input', '.modal-header']) {
      await wrapper.find(selector).trigger('click')
    }
    expect(settingsDialog(wrapper)).toBe(true)
  })
})

describe('file naming in the settings dialog', () => {
  const choices = (wrapper) =>
    wrapper.findAll('.naming-option').map((o) => [o.text(), o.find('input').element.checked])
  const choose = (wrapper, index) => wrapper.findAll('.naming-option input')[index].setValue(true)

  it.each([
    ['number', [true, false]],
    ['work', [false, true]],
    // Anything else is not a choice the dialog has: the default.
    ['title', [true, false]],
    [null, [true, false]],
  ])('shows the naming read at start (%j) below the key', async (naming, checked) => {
    const { bridge, wrapper } = await page({ naming })
    expect(bridge.callsOf('GetFileNaming')).toHaveLength(1)
    await openSettings(wrapper)
    expect(wrapper.findAll('.modal-body .form-label').map((l) => l.text())).toEqual([
      'API 密钥',
      '文件命名',
      '已保存的文件',
      '保存位置',
      '读取剪贴板',
    ])
    expect(choices(wrapper)).toEqual([
      ['序号 (download_001.mp4)', checked[0]],
      ['作者_标题_序号', checked[1]],
    ])
  })

  it('saves a change at once, without a notification, apart from the key and its buttons', async () => {
    const { bridge, wrapper } = await page()
    await openSettings(wrapper)
    await keyField(wrapper).setValue('typed, not saved')
    await choose(wrapper, 1)
    expect(bridge.argsOf('SetFileNaming')).toEqual([['work']])
    await bridge.answer('SetFileNaming', null)
    expect(settingsDialog(wrapper)).toBe(true)
    expect(wrapper.find('.toast').exists()).toBe(false)
    expect(bridge.callsOf('SetApikey')).toHaveLength(0)

    // 取消 closes without undoing it; the next opening shows it.
    await footerButton(wrapper, '取消').trigger('click')
    await openSettings(wrapper)
    expect(choices(wrapper).map(([, on]) => on)).toEqual([false, true])
    await choose(wrapper, 0)
    expect(bridge.argsOf('SetFileNaming')).toEqual([['work'], ['number']])
  })

  it('goes back to the saved choice when saving fails', async () => {
    const { bridge, wrapper } = await page({ naming: 'work' })
    await openSettings(wrapper)
    await choose(wrapper, 0)
    await bridge.fail('SetFileNaming', 'read-only data folder')
    expect(choices(wrapper).map(([, on]) => on)).toEqual([false, true])
  })
})

describe('on/off settings in the settings dialog', () => {
  // Each setting: its radio group's name, the option given to the fake bridge, its calls, and its
  // two choices in the order shown with the value each stands for.
  const SETTINGS = [
    ['skip-saved', 'skipSaved', 'SkipSaved', [['跳过', true], ['再次下载', false]]],
    ['folder-per-work', 'folderPerWork', 'FolderPerWork', [['所选文件夹', false], ['每个作品一个文件夹', true]]],
    ['read-clipboard', 'readClipboard', 'ReadClipboard', [['关闭', false], ['开启', true]]],
  ]
  const options = (wrapper, name) =>
    wrapper.findAll(`input[name="${name}"]`).map((input) => [input.element.parentElement.textContent, input.element.checked])

  it.each(SETTINGS)('%s: shows the defaults, then what was read at start', async (name, option, _, choices) => {
    const first = await page()
    await openSettings(first.wrapper)
    // The defaults: skip, the chosen folder, no clipboard.
    expect(options(first.wrapper, name)).toEqual(choices.map(([label], i) => [label, i === 0]))
    first.wrapper.unmount()

    const { wrapper } = await page({ [option]: choices[1][1] })
    await openSettings(wrapper)
    expect(options(wrapper, name)).toEqual(choices.map(([label], i) => [label, i === 1]))
  })

  it.each(SETTINGS)('%s: saves a change at once and goes back to the saved choice when saving fails', async (name, _, calls, choices) => {
    const { bridge, wrapper } = await page()
    await openSettings(wrapper)
    await wrapper.findAll(`input[name="${name}"]`)[1].setValue(true)
    expect(bridge.argsOf(`Set${calls}`)).toEqual([[choices[1][1]]])
    await bridge.answer(`Set${calls}`, null)
    expect(options(wrapper, name).map(([, on]) => on)).toEqual([false, true])

    await wrapper.findAll(`input[name="${name}"]`)[0].setValue(true)
    expect(bridge.argsOf(`Set${calls}`)).toEqual([[choices[1][1]], [choices[0][1]]])
    await bridge.fail(`Set${calls}`, 'read-only data folder')
    expect(options(wrapper, name).map(([, on]) => on)).toEqual([false, true])
    expect(settingsDialog(wrapper)).toBe(true)
  })

  it('reads them at start and again at each opening, leaving a choice on its way alone', async () => {
    const { bridge, wrapper } = await page()
    const reads = () => ['GetSkipSaved', 'GetFolderPerWork', 'GetReadClipboard'].map((n) => bridge.callsOf(n).length)
    expect(reads()).toEqual([1, 1, 1])
    await openSettings(wrapper)
    expect(reads()).toEqual([2, 2, 2])

    // The next opening's read answers only after a choice was made and saved: the stored value it
    // carries is older than the choice.
    await footerButton(wrapper, '取消').trigger('click')
    const pass = window.fennex.call
    let answerRead
    window.fennex.call = (name, ...args) =>
      name === 'GetSkipSaved' ? new Promise((resolve) => (answerRead = resolve)) : pass(name, ...args)
    await openSettings(wrapper)
    window.fennex.call = pass
    await wrapper.findAll('input[name="skip-saved"]')[1].setValue(true)
    await bridge.answer('SetSkipSaved', null)
    answerRead(true)
    await flushPromises()
    expect(options(wrapper, 'skip-saved').map(([, on]) => on)).toEqual([false, true])
  })
})

describe('history dialog', () => {
  it('opens only once the list has arrived, numbered and in the order received', async () => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    expect(bridge.callsOf('LoadHistory')).toHaveLength(1)
    expect(historyDialog(wrapper)).toBe(false)

    await bridge.answer('LoadHistory', HISTORY)
    const entries = wrapper.findAll('.history-item')
    expect(
      entries.map((e) => [
        e.find('.history-item-number').text(),
        e.find('.history-item-url').text(),
        e.find('.history-item-time').text(),
      ]),
    ).toEqual([
      ['1', HISTORY[0].url, HISTORY[0].time],
      ['2', HISTORY[1].url, HISTORY[1].time],
      ['3', HISTORY[2].url, HISTORY[2].time],
    ])
    expect(wrapper.find('.modal-subtitle').text()).toBe('只保留最近50条')
  })

  it('shows the work of each link the record knows above it, asked at the same time as the list', async () => {
    const { bridge, wrapper } = await page({ historyWorks: null })
    await openHistory(wrapper)
    expect([bridge.callsOf('LoadHistory').length, bridge.callsOf('LoadHistoryWorks').length]).toEqual([1, 1])
    await bridge.answer('LoadHistory', HISTORY)
    expect(historyDialog(wrapper)).toBe(false)
    await bridge.answer('LoadHistoryWorks', [
      { link: HISTORY[2].url, platform: '抖音', author: '小狐', title: '海边的日落' },
      { link: HISTORY[0].url, platform: '哔哩哔哩', author: '', title: '第一次见到雪' },
      { link: 'https://v.example/not-listed', platform: '抖音', author: 'x', title: 'y' },
    ])
    const entries = wrapper.findAll('.history-item').map((e) => [
      e.find('.history-item-work').exists() ? e.find('.history-item-work').text() : null,
      e.find('.history-item-url').text(),
    ])
    expect(entries).toEqual([
      ['哔哩哔哩 · 第一次见到雪', HISTORY[0].url],
      [null, HISTORY[1].url],
      ['抖音 · 小狐 · 海边的日落', HISTORY[2].url],
    ])
  })

  it('shows the links alone when the works cannot be read', async () => {
    const { bridge, wrapper } = await page({ historyWorks: null })
    await openHistory(wrapper)
    await bridge.fail('LoadHistoryWorks', 'record damaged')
    await bridge.answer('LoadHistory', HISTORY)
    expect(wrapper.findAll('.history-item-url').map((u) => u.text())).toEqual(HISTORY.map((h) => h.url))
    expect(wrapper.find('.history-item-work').exists()).toBe(false)
  })

  it.each([
    ['an empty list', []],
    ['an absent list', null],
  ])('shows the empty line for %s', async (_, list) => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', list)
    expect(wrapper.find('.history-empty').element.textContent).toBe(' 暂无历史记录 ')
    expect(wrapper.find('.history-item').exists()).toBe(false)
  })

  it('does not open when loading fails', async () => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.fail('LoadHistory', 'io error')
    expect(historyDialog(wrapper)).toBe(false)
  })

  it.each([
    ['the close button', (wrapper) => wrapper.find('.modal-close').trigger('click')],
    ['the overlay', (wrapper) => wrapper.find('.modal-overlay').trigger('click')],
  ])('closes by %s but not by a click inside the box', async (_, close) => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', [])
    await wrapper.find('.history-empty').trigger('click')
    await wrapper.find('.modal-container').trigger('click')
    expect(historyDialog(wrapper)).toBe(true)
    await close(wrapper)
    expect(historyDialog(wrapper)).toBe(false)
  })

  it('picking an entry puts its link in the text area, closes and parses it', async () => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', HISTORY)
    await wrapper.findAll('.history-item')[1].trigger('click')
    expect(wrapper.find('textarea').element.value).toBe(HISTORY[1].url)
    expect(historyDialog(wrapper)).toBe(false)
    expect(bridge.argsOf('SendHttpRequest')).toEqual([[HISTORY[1].url]])
  })

  it.each([
    ['Enter', true],
    [' ', true],
    ['a', false],
  ])('%j on a focused entry picks it as a click does: %s', async (key, picks) => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', HISTORY)
    const entry = wrapper.findAll('.history-item')[2]
    expect(entry.attributes('tabindex')).toBe('0')
    entry.element.focus()
    await entry.trigger('keydown', { key })
    expect(historyDialog(wrapper)).toBe(!picks)
    expect(bridge.argsOf('SendHttpRequest')).toEqual(picks ? [[HISTORY[2].url]] : [])
  })

  it('picking an entry while a parse runs fills the text area but starts no parse', async () => {
    const { bridge, wrapper } = await page()
    await startParse(wrapper, 'https://v.example/running')
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', HISTORY)
    await wrapper.findAll('.history-item')[0].trigger('click')
    expect(wrapper.find('textarea').element.value).toBe(HISTORY[0].url)
    expect(historyDialog(wrapper)).toBe(false)
    expect(bridge.argsOf('SendHttpRequest')).toEqual([['https://v.example/running']])

    await bridge.answer('SendHttpRequest', workResponse())
    expect(bridge.callsOf('SendHttpRequest')).toHaveLength(1)
  })

  it('clearing closes on success, and the next opening reads the history again', async () => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', HISTORY)
    await footerButton(wrapper, '清空历史').trigger('click')
    expect(bridge.callsOf('ClearHistory')).toHaveLength(1)
    expect(historyDialog(wrapper)).toBe(true)
    await bridge.answer('ClearHistory', null)
    expect(historyDialog(wrapper)).toBe(false)

    await openHistory(wrapper)
    expect(bridge.callsOf('LoadHistory')).toHaveLength(2)
    await bridge.answer('LoadHistory', [])
    expect(wrapper.find('.history-empty').exists()).toBe(true)
  })

  it('stays open with its list when clearing fails', async () => {
    const { bridge, wrapper } = await page()
    await openHistory(wrapper)
    await bridge.answer('LoadHistory', HISTORY)
    await footerButton(wrapper, '清空历史').trigger('click')
    await bridge.fail('ClearHistory', 'read-only file system')
    expect(historyDialog(wrapper)).toBe(true)
    expect(wrapper.findAll('.history-item')).toHaveLength(3)
  })
})

describe('dialogs and the keyboard', () => {
  const key = (key, shiftKey = false) => {
    const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true })
    ;(document.activeElement ?? document.body).dispatchEvent(event)
    return event
  }

  it.each([
    ['settings', 0, async () => {}, settingsDialog],
    ['history', 1, (bridge) => bridge.answer('LoadHistory', HISTORY), historyDialog],
  ])('the %s dialog takes focus, keeps Tab inside, closes on Escape, gives it back', async (_, item, load, shown) => {
    const { bridge, wrapper } = await page()
    const opener = wrapper.findAll('.menu-item-btn')[item].element
    opener.focus()
    opener.click()
    await load(bridge)
    await flushPromises()
    const box = wrapper.find('.modal-container').element
    const stops = [...box.querySelectorAll('button, input, [tabindex="0"]')]
    expect(stops.length).toBeGreaterThan(2)
    expect(document.activeElement).toBe(stops[0])

    // Wraps at both ends; in between the browser's own Tab order is left alone.
    expect(key('Tab', true).defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(stops.at(-1))
    expect(key('Tab').defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(stops[0])
    expect(key('Tab').defaultPrevented).toBe(false)
    // Focus lost to the page (a click on the box's text) comes back in with the next Tab.
    document.activeElement.blur()
    key('Tab')
    expect(document.activeElement).toBe(stops[0])

    key('Escape')
    await flushPromises()
    expect(shown(wrapper)).toBe(false)
    expect(document.activeElement).toBe(opener)
    expect(bridge.callsOf('SetApikey')).toHaveLength(0)
  })

  it.each([
    ['the overlay', (wrapper) => wrapper.find('.modal-overlay').trigger('click')],
    ['a picked entry', (wrapper) => wrapper.find('.history-item').trigger('click')],
  ])('gives focus back after a close by %s too', async (_, close) => {
    const { bridge, wrapper } = await page()
    const opener = wrapper.findAll('.menu-item-btn')[1].element
    opener.focus()
    opener.click()
    await bridge.answer('LoadHistory', HISTORY)
    expect(document.activeElement).not.toBe(opener)
    await close(wrapper)
    expect(historyDialog(wrapper)).toBe(false)
    expect(document.activeElement).toBe(opener)
  })

  it('leaves focus where a mouse user put it when the mouse closed the dialog', async () => {
    const { bridge, wrapper } = await page()
    const opener = wrapper.findAll('.menu-item-btn')[1].element
    opener.focus()
    opener.click()
    await bridge.answer('LoadHistory', HISTORY)
    const closeButton = wrapper.find('.modal-close')
    closeButton.element.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await closeButton.trigger('click')
    expect(historyDialog(wrapper)).toBe(false)
    expect(document.activeElement).not.toBe(opener)
  })
})
