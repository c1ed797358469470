// The user's journeys through the real window, against the stand-in parsing service and media
// host: start, settings, parse, preview, one download, all downloads, history, and closing while a
// video streams; then a restart that keeps the key, the window's own buttons and a second start.
// Clicks, pastes and the file dialogs' keystrokes are real X input; the key is typed through the
// WebDriver; the page is read through the WebDriver. Each journey leaves a screenshot.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from './lib/display.mjs'
import {
  answerFileChooser,
  binary,
  startFileManager,
  startProgram,
  startSessionBus,
  startStandin,
} from './lib/journey.mjs'
import { findWindow, geometry, screenSize, xdo } from './lib/xinput.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const mediaFile = (name) => readFileSync(resolve(here, '../../tools/standin/media', name))
const sha256 = (text) => createHash('sha256').update(text).digest('hex')

const KEY = 'journey-key-7Qx'
const VIDEO_WORK = 'https://v.douyin.com/fennex-video/'
const IMAGE_WORK = 'https://www.xiaohongshu.com/fennex-images'
const REFUSED_WORK = 'https://b23.tv/fennex-refused'
const SLOW_VIDEO_WORK = 'https://fennex.test/slow-video'
const UNREACHABLE_COVER_WORK = 'https://fennex.test/unreachable-cover'
const STEER_WORK = 'https://fennex.test/steer-downloads'
const GALLERY_WORK = 'https://www.xiaohongshu.com/fennex-gallery'
const PRIVATE_WORK = 'https://b23.tv/fennex-private'
const KEEP_WORK = 'https://fennex.test/keep-once'
const PICK_WORK = 'https://fennex.test/pick-two'
const COVER_WORK = 'https://v.kuaishou.com/fennex-cover'
const CAPITALS_WORK = 'https://fennex.test/capitals'
// Three share texts as the apps copy them: a video work, a refused one and an image set.
const SHARE_TEXTS = [
  `7.43 复制打开抖音，看看【山间小狐的作品】傍晚的湖边散步，风很温柔 ${VIDEO_WORK} 复制此链接，打开Dou音搜索，直接观看视频！`,
  `【这个作品只有作者能看-哔哩哔哩】 ${PRIVATE_WORK}`,
  `82 橘子汽水发布了一篇小红书笔记，快来看吧！ 😆 Fx8kQ2 😆 ${IMAGE_WORK}，复制本条信息，打开【小红书】App查看精彩内容！`,
].join('\n')

let display, bus, fileManager, standin, scratch, downloads, env, program, clipboardOwner

before(async () => {
  assert.ok(binary, 'FENNEX_BINARY names the program')
  // Lower-case letters only: the dialogs are answered by typing paths under it.
  scratch = join(tmpdir(), `fennex-journeys-${randomBytes(6).toString('hex')}`)
  mkdirSync(scratch)
  downloads = join(scratch, 'downloads with blanks')
  mkdirSync(downloads)
  display = await startDisplay()
  bus = await startSessionBus()
  fileManager = await startFileManager(bus.address)
  standin = await startStandin(join(scratch, 'parse-requests.jsonl'))
  env = {
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    XDG_RUNTIME_DIR: mkdtempSync(join(tmpdir(), 'fennex-runtime-')),
    APPDATA: join(scratch, 'data'),
    FENNEX_SERVICE_URL: standin.url,
    FENNEX_KEY_STORE: 'file',
  }
  mkdirSync(env.APPDATA)
  program = await startProgram({ display: display.display, scratch, env })
  // The journeys up to 7c save the same works again and again, as a user who chose 再次下载; 7d
  // turns skipping back on.
  await program.run(() => window.fennex.call('SetSkipSaved', false))
})

after(async () => {
  clipboardOwner?.kill()
  await program?.stop()
  standin?.stop()
  fileManager?.stop()
  bus?.stop()
  await display?.stop()
  if (scratch) rmSync(scratch, { recursive: true, force: true })
  if (env) rmSync(env.XDG_RUNTIME_DIR, { recursive: true, force: true })
})

// Parses link through the text area and the button, as the user does.
async function parse(link) {
  await program.paste('#link-input', link)
  await program.click('.main-content > aside:first-child .btn-primary')
  await program.waitFor(() => !document.querySelector('.btn-loading'), 'the parse never ended')
}

const rows = () => program.run(() => [...document.querySelectorAll('.link-item .link-url')].map((e) => e.textContent.trim()))

test('1. start: the splash shows, then the status says the service is ready', async () => {
  assert.equal(program.splashAtStart, true, 'the splash covers the page when it first shows')
  await program.waitFor(
    () => getComputedStyle(document.querySelector('.startup-container')).display === 'none',
    'the splash never went',
  )
  assert.equal(await program.text('.status-text'), '系统就绪，等待输入')
  await program.screenshot('01-start')
})

test('2. settings: a key typed and confirmed with Enter is saved and sent with the next parse', async () => {
  await program.openMenuItem('设置')
  await program.waitFor(() => document.querySelector('.modal-container[aria-label="设置"]'), 'no settings dialog')
  await program.fill('#api-key-input', KEY)
  await program.screenshot('02-settings')
  await program.pressEnter('#api-key-input')
  const toast = await program.waitForToast('密钥已保存')
  assert.equal(toast.type, 'success')
  await program.waitFor(() => !document.querySelector('.modal-container'), 'the dialog stayed open')
  // Nothing of the key in the clear in the program's data folder.
  for (const name of readdirSync(env.APPDATA, { recursive: true })) {
    const path = join(env.APPDATA, name)
    try {
      assert.ok(!readFileSync(path).includes(KEY), `${name} holds the key in the clear`)
    } catch (e) {
      if (e.code !== 'EISDIR') throw e
    }
  }
})

test('3. parse: spinner, then the work and its addresses in order; refusals are shown', async () => {
  await parse(IMAGE_WORK)
  const seen = await program.recorded()
  assert.equal(seen.spinner, true, 'the button showed no spinner while parsing')
  const info = await program.run(() => [...document.querySelectorAll('.info-row .info-value')].map((e) => e.textContent.trim()))
  assert.deepEqual(info, ['小红书', '橘子汽水', '三张配色灵感图｜渐变、形状与数字'])
  const media = standin.media
  assert.deepEqual(await rows(), [`${media}/cover.jpg`, `${media}/photo1.jpg`, `${media}/photo2.png`, `${media}/photo3.jpg`])
  assert.equal(await program.text('.main-content > section .panel-badge'), '4 个链接')
  // The request carried the key saved a moment ago.
  const last = standin.records().at(-1)
  assert.equal(last.query_link, IMAGE_WORK)
  assert.equal(last.sign_sha256, sha256(KEY))
  await program.screenshot('03-parsed')

  await parse(REFUSED_WORK)
  const refused = await program.waitForToast('API 密钥无效或已过期')
  assert.equal(refused.type, 'error')
  assert.deepEqual(await rows(), [])
  await program.screenshot('03-refused')
})

test('4. preview: the video plays and seeks through the proxy, a picture shows, a dead address leaves the placeholder', async () => {
  await parse(VIDEO_WORK)
  const media = standin.media
  assert.deepEqual(await rows(), [`${media}/cover.jpg`, `${media}/sample.mp4`])

  await program.click('.link-item .link-title', 1)
  const source = await program.waitFor(() => document.querySelector('.preview-panel video')?.src, 'no video element')
  assert.match(source, /^http:\/\/localhost:\d+\/videoProxy\?link=/)
  assert.equal(new URL(source).searchParams.get('link'), `${media}/sample.mp4`)
  const advanced = await program.run(async () => {
    const v = document.querySelector('.preview-panel video')
    const until = performance.now() + 30000
    while (v.currentTime <= 0.5 && performance.now() < until) await new Promise((r) => setTimeout(r, 50))
    return { time: v.currentTime, paused: v.paused, ready: v.readyState, network: v.networkState, error: v.error?.code ?? null }
  })
  assert.ok(advanced.time > 0.5, `the video time never advanced: ${JSON.stringify(advanced)}`)
  await program.screenshot('04-video')
  const landed = await program.run(async () => {
    const v = document.querySelector('.preview-panel video')
    v.pause()
    const seeked = new Promise((resolve) => v.addEventListener('seeked', resolve, { once: true }))
    v.currentTime = 3
    await seeked
    return v.currentTime
  })
  assert.ok(Math.abs(landed - 3) < 0.1, `seeked to ${landed}`)

  await program.click('.link-item .link-title', 0)
  // The row's thumbnail shows first; the whole picture takes its place.
  const picture = await program.waitFor(() => {
    const img = document.querySelector('.preview-panel img')
    return img && img.src.startsWith('data:') && img.complete && img.naturalWidth > 0 && { src: img.src.slice(0, 30), width: img.naturalWidth }
  }, 'the picture never showed')
  assert.match(picture.src, /^data:image\/jpeg;base64,/)
  assert.equal(await program.run(() => !!document.querySelector('.preview-panel video')), false)
  await program.screenshot('04-picture')

  await parse(UNREACHABLE_COVER_WORK)
  await program.click('.link-item .link-title', 0)
  await sleep(1500)
  assert.equal(await program.text('.video-placeholder-text'), '选择链接开始预览')
  assert.equal(await program.run(() => !!document.querySelector('.preview-panel img')), false)
})

test('4b. thumbnails: the gallery rows show their pictures, kinds and sizes; → steps the preview', async () => {
  await parse(GALLERY_WORK)
  assert.equal(await program.text('.main-content > section .panel-badge'), '13 个链接')
  // The rows on screen get their thumbnails from the back-end: small pictures, at most 160 px.
  const shown = await program.waitFor(() => {
    const list = document.querySelector('.link-list').getBoundingClientRect()
    const onScreen = [...document.querySelectorAll('.link-item')].filter((row) => {
      const r = row.getBoundingClientRect()
      return r.top < list.bottom && r.bottom > list.top
    })
    const images = onScreen.map((row) => row.querySelector('.link-thumb-image'))
    const loaded = images.filter((img) => img?.complete && img.naturalWidth > 0)
    if (loaded.length < 3 || images.some((img) => img && !img.complete)) return null
    return loaded.map((img) => ({ src: img.src, width: img.naturalWidth, height: img.naturalHeight }))
  }, 'the rows on screen never showed their thumbnails', 20000)
  assert.ok(shown.length >= 3, `thumbnails shown: ${JSON.stringify(shown)}`)
  for (const picture of shown) {
    assert.match(picture.src, /^http:\/\/localhost:\d+\/thumbnail\?url=/)
    assert.ok(Math.max(picture.width, picture.height) <= 160, `a thumbnail of ${picture.width} x ${picture.height}`)
  }
  // Kinds from the work's lists, and sizes from the host.
  const kinds = await program.waitFor(() => {
    const texts = [...document.querySelectorAll('.link-item')].slice(0, 3).map((row) => row.querySelector('.link-kind')?.textContent.trim())
    return texts.every((t) => /·/.test(t ?? '')) && texts
  }, 'the first rows never showed their sizes')
  assert.match(kinds[0], /^封面 · \d+(\.\d)? (B|KB)$/)
  assert.match(kinds[1], /^图片 · \d+(\.\d)? (B|KB)$/)
  // The row whose body is a web page, not a picture, keeps the placeholder once its neighbours,
  // asked in the same turn or later, have shown theirs; the back-end refused it as no picture.
  await program.run(() => document.querySelector('.link-item[data-row="11"]').scrollIntoView({ block: 'nearest' }))
  await program.waitFor(() => {
    const row = (n) => document.querySelector(`.link-item[data-row="${n}"]`)
    return row(9).querySelector('.link-thumb-loaded') && row(11).querySelector('.link-thumb-loaded') &&
      !row(10).querySelector('.link-thumb-loaded') && !row(10).querySelector('.link-thumb-image')
  }, 'the row of the page that is no picture did not keep the placeholder', 20000)
  // Asked from here: the page itself may only show the loopback server's pictures, not read them.
  const { port, token } = await program.run(async () => ({
    port: await window.fennex.call('GetAvailablePort'),
    token: window.fennex.proxyToken,
  }))
  const link = encodeURIComponent(`${standin.media}/gallery-09.jpg`)
  const refused = (await fetch(`http://localhost:${port}/thumbnail?url=${link}&token=${token}`)).status
  assert.equal(refused, 415)
  await program.screenshot('04b-thumbnails')

  // A picture row shows in the preview; → on the preview goes to the next row.
  await program.run(() => document.querySelector('.link-list').scrollTo(0, 0))
  await program.click('.link-item .link-title', 1)
  await program.waitFor(() => document.querySelector('.preview-panel img')?.src.startsWith('data:'), 'row 2 never showed')
  await program.click('.preview-panel .panel-title')
  await program.waitFor(() => document.activeElement === document.querySelector('.preview-panel'), 'the preview did not take focus', 3000)
  xdo(display.display, 'key', 'Right')
  const stepped = await program.waitFor(() => {
    const current = document.querySelector('.link-item-current')
    const img = document.querySelector('.preview-panel img')
    return current?.dataset.row === '3' && img?.src.startsWith('data:') && img.src
  }, 'the arrow key did not step the preview to row 3')
  assert.equal(stepped, `data:image/jpeg;base64,${mediaFile('gallery-02.png').toString('base64')}`)
  await program.screenshot('04b-stepped')
})

test('5. download one: the real save dialog, the file with the right bytes, shown in the file manager', async () => {
  await parse(VIDEO_WORK)
  const before = fileManager.calls().length
  await program.click('.link-item .btn-success', 1)
  const target = join(downloads, 'my clip.mp4')
  await answerFileChooser(display.display, '保存文件', target)
  const calls = await fileManager.waitForCalls(before + 1)
  assert.equal(calls.length, before + 1, 'the file manager was never asked')
  assert.deepEqual(calls.at(-1), { method: 'ShowItems', uris: [pathToFileURL(target).href] })
  assert.ok(readFileSync(target).equals(mediaFile('sample.mp4')), 'the saved file differs from the address')
  // The row says so, and nothing but the file is left beside it.
  await program.waitFor(() => document.querySelector('.link-item:nth-child(2) .download-state-done'), 'the row never showed its file done')
  assert.equal(await program.text('.link-item:nth-child(2) .download-state-text'), '已完成')
  assert.deepEqual(readdirSync(downloads).filter((name) => name.endsWith('.part')), [])
  // The click reached the row too: it is being previewed.
  await program.waitFor(() => document.querySelector('.preview-panel video'), 'the row was not previewed')
  await program.screenshot('05-download-one')
})

test('6. download all: the real folder dialog, progress, the files, the bar gone after 2 s; a second batch is refused', async () => {
  const folder = join(downloads, 'all files')
  mkdirSync(folder)
  const before = fileManager.calls().length
  await program.click('.main-content > section > .btn-primary')
  await findWindow(display.display, '选择下载目录')
  // While the dialog is open the batch runs: its button is disabled and a second one is refused.
  assert.equal(await program.run(() => document.querySelector('.main-content > section > .btn-primary').disabled), true)
  const second = await program.run(() => window.fennex.call('BatchDownloadFiles', ['http://127.0.0.1:9/x.jpg']))
  assert.equal(second, null)
  const busy = await program.waitForToast('当前有一个批量下载任务在进行中, 请稍后再试')
  assert.equal(busy.type, 'error')

  await answerFileChooser(display.display, '选择下载目录', folder)
  const done = await program.waitForToast('文件已成功下载')
  assert.equal(done.type, 'success')
  await program.screenshot('06-download-all')
  const seen = await program.recorded()
  const progress = seen.events.filter((e) => e.name === 'BatchDownloadProgress').map((e) => e.value)
  assert.deepEqual(progress, [50, 100])
  assert.deepEqual(seen.events.filter((e) => e.name === 'BatchDownloadComplete').map((e) => e.value), ['批量下载完成'])
  // The bar only rose (two local files may arrive within one repaint, then it shows 100% at once).
  const shown = seen.progress.map((text) => Number(text.replace('%', '')))
  assert.deepEqual(shown, shown.slice().sort((a, b) => a - b))
  assert.equal(shown.at(-1), 100)
  assert.deepEqual(readdirSync(folder).sort(), ['download_001.jpg', 'download_002.mp4'])
  assert.ok(readFileSync(join(folder, 'download_001.jpg')).equals(mediaFile('cover.jpg')))
  assert.ok(readFileSync(join(folder, 'download_002.mp4')).equals(mediaFile('sample.mp4')))
  const calls = await fileManager.waitForCalls(before + 1)
  assert.deepEqual(calls.at(-1), { method: 'ShowFolders', uris: [pathToFileURL(folder).href] })

  // Then the bar goes and the button is free again.
  await program.waitFor(
    () => getComputedStyle(document.querySelector('.batch-download-progress')).display === 'none',
    'the bar never went',
    5000,
  )
  // The bar stays for 2 s after the completion, as the page saw both.
  const after = await program.recorded()
  const completedAt = after.events.find((e) => e.name === 'BatchDownloadComplete').at
  const goneAfter = after.barGoneAt - completedAt
  assert.ok(goneAfter > 1500 && goneAfter < 3500, `the bar went ${goneAfter} ms after the completion`)
  assert.equal(await program.run(() => document.querySelector('.main-content > section > .btn-primary').disabled), false)
})

test('7. history: newest first with times and the work each was, picking parses again, clearing empties it', async () => {
  await program.openMenuItem('历史记录')
  await program.waitFor(() => document.querySelector('.history-item'), 'no history entries')
  const entries = await program.run(() =>
    [...document.querySelectorAll('.history-item')].map((e) => ({
      url: e.querySelector('.history-item-url').textContent.trim(),
      time: e.querySelector('.history-item-time').textContent.trim(),
      work: e.querySelector('.history-item-work')?.textContent.trim(),
    })),
  )
  // Each says which work it was.
  assert.deepEqual(entries.map((e) => e.work), [
    '抖音 · 山间小狐 · 傍晚的湖边散步，风很温柔 #旅行 #日常',
    '小红书 · 晚风调色盘 · 十二色卡合集｜JPEG、PNG、WebP、GIF 一次看全',
    '抖音 · 键名测试 · 封面地址无法访问的作品',
    '小红书 · 橘子汽水 · 三张配色灵感图｜渐变、形状与数字',
  ])
  // Successful parses only, each link once, the latest first.
  assert.deepEqual(entries.map((e) => e.url), [VIDEO_WORK, GALLERY_WORK, UNREACHABLE_COVER_WORK, IMAGE_WORK])
  for (const e of entries) assert.match(e.time, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
  await program.screenshot('07-history')

  await program.click('.history-item', 3)
  await program.waitFor(() => !document.querySelector('.modal-container'), 'the history stayed open')
  await program.waitFor(() => document.querySelectorAll('.link-item').length === 4, 'picking did not parse')
  assert.equal(await program.run(() => document.querySelector('#link-input').value), IMAGE_WORK)

  await program.openMenuItem('历史记录')
  await program.waitFor(() => document.querySelector('.history-item'), 'no history entries')
  await program.click('.modal-footer .btn')
  const cleared = await program.waitForToast('历史记录已清空')
  assert.equal(cleared.type, 'success')
  await program.openMenuItem('历史记录')
  assert.equal(
    await program.waitFor(() => document.querySelector('.history-empty')?.textContent.trim(), 'the list is not empty'),
    '暂无历史记录',
  )
  await program.click('.modal-close')
  await program.waitFor(() => !document.querySelector('.modal-container'), 'the close button left the history open')
})

// Each row's state as its class names it ("done", "running"...), null for a row without one.
const rowStates = () =>
  program.run(() =>
    [...document.querySelectorAll('.link-item')].map(
      (row) => row.querySelector('.download-state')?.className.match(/download-state-(\w+)/)?.[1] ?? null,
    ),
  )

test('7b. steering a batch: names from the work, each row its state, cancel leaves whole files only, the failed file retried into the same folder', async () => {
  await program.openMenuItem('设置')
  await program.waitFor(() => document.querySelector('.modal-container[aria-label="设置"]'), 'no settings dialog')
  await program.click('input[name="file-naming"][value="work"]')
  await program.click('.modal-footer .btn:not(.btn-primary)')
  await program.waitFor(() => !document.querySelector('.modal-container'), 'the dialog stayed open')

  // A cover and a picture that come at once, a picture whose host refuses the first download, and
  // a video from a slow host.
  await parse(STEER_WORK)
  const media = standin.media
  assert.deepEqual(await rows(), [
    `${media}/cover.jpg`,
    `${media}/flaky/photo1.jpg`,
    `${media}/photo2.png`,
    `${media}/slow/sample.mp4`,
  ])
  const folder = join(downloads, 'steered')
  mkdirSync(folder)
  const calls = fileManager.calls().length
  const events = (await program.recorded()).events.length
  await program.click('.main-content > section > .btn-primary')
  await answerFileChooser(display.display, '选择下载目录', folder)
  await program.waitFor(
    () => {
      const states = [...document.querySelectorAll('.link-item .download-state')].map((e) => e.className)
      return states.length === 4 && /done/.test(states[0]) && /failed/.test(states[1]) && /done/.test(states[2]) && /running/.test(states[3])
    },
    'the rows never showed done, failed, done and running',
  )
  // Once the answer's length is in, the row counts towards it.
  await program.waitFor(
    () => /%/.test(document.querySelector('.link-item:nth-child(4) .download-state-text')?.textContent ?? ''),
    'the running row never showed a percentage',
  )
  const running = await program.text('.link-item:nth-child(4) .download-state-text')
  assert.match(running, /^\d+% · [\d.]+ (B|KB) \/ 165\.2 KB · /)
  assert.match(await program.text('.link-item:nth-child(2) .download-state-text'), /^下载失败: /)
  await program.run(() => document.querySelector('.link-item:nth-child(4)').scrollIntoView({ block: 'end' }))
  await program.screenshot('07b-batch-in-progress')

  await program.click('.batch-download-progress .batch-cancel')
  const cancelled = await program.waitForToast('已取消批量下载, 已完成 2 个文件')
  assert.equal(cancelled.type, 'success')
  assert.deepEqual(await rowStates(), ['done', 'failed', 'done', 'cancelled'])
  await program.waitFor(() => !document.querySelector('.main-content > section > .btn-primary').disabled, 'the batch button stayed disabled')
  const stem = '山间小狐_慢的、会失败的和正常的文件'
  assert.deepEqual(readdirSync(folder).sort(), [`${stem}_001.jpg`, `${stem}_003.png`])
  assert.ok(readFileSync(join(folder, `${stem}_003.png`)).equals(mediaFile('photo2.png')))
  const afterCancel = await program.recorded()
  assert.ok(!afterCancel.events.slice(events).some((e) => e.name === 'BatchDownloadComplete'), 'a cancelled batch completed')
  assert.equal(fileManager.calls().length, calls, 'the folder of a cancelled batch was opened')

  await program.click('.batch-retry')
  const done = await program.waitForToast('文件已成功下载')
  assert.equal(done.type, 'success')
  assert.deepEqual(await rowStates(), ['done', 'done', 'done', 'cancelled'])
  assert.deepEqual(readdirSync(folder).sort(), [`${stem}_001.jpg`, `${stem}_002.jpg`, `${stem}_003.png`])
  assert.ok(readFileSync(join(folder, `${stem}_002.jpg`)).equals(mediaFile('photo1.jpg')))
  const shown = await fileManager.waitForCalls(calls + 1)
  assert.deepEqual(shown.at(-1), { method: 'ShowFolders', uris: [pathToFileURL(folder).href] })
  await program.screenshot('07b-retried')
})

test('7c. many links: a text of three share texts lists two works and a refused link, and one batch saves every file once', async () => {
  // File names after the work stay chosen from 7b: each row must be named after its own work,
  // though both works share their cover's address.
  const parsedBefore = standin.records().length
  await parse(SHARE_TEXTS)
  // Each link alone, in order.
  assert.deepEqual(standin.records().slice(parsedBefore).map((r) => r.query_link), [VIDEO_WORK, PRIVATE_WORK, IMAGE_WORK])
  const lines = await program.run(() =>
    [...document.querySelectorAll('.work-group, .link-item')].map((e) =>
      [...e.querySelectorAll('.link-title, .link-url, .work-group > :not(.work-group-failure), .work-group-failure > *')]
        .map((part) => part.textContent.trim())
        .filter(Boolean)
        .join(' | '),
    ),
  )
  const media = standin.media
  const videoTitle = '傍晚的湖边散步，风很温柔 #旅行 #日常'
  const imageTitle = '三张配色灵感图｜渐变、形状与数字'
  assert.deepEqual(lines, [
    `抖音 | 山间小狐 · ${videoTitle} | 2 个链接`,
    `🎬|🖼️ 点击预览 (1) | ${media}/cover.jpg`,
    `🎬|🖼️ 点击预览 (2) | ${media}/sample.mp4`,
    `${PRIVATE_WORK} | 该作品已删除或仅作者可见 | 重试`,
    `小红书 | 橘子汽水 · ${imageTitle} | 4 个链接`,
    `🎬|🖼️ 点击预览 (3) | ${media}/cover.jpg`,
    `🎬|🖼️ 点击预览 (4) | ${media}/photo1.jpg`,
    `🎬|🖼️ 点击预览 (5) | ${media}/photo2.png`,
    `🎬|🖼️ 点击预览 (6) | ${media}/photo3.jpg`,
  ])
  assert.equal(await program.text('.main-content > section .panel-badge'), '6 个链接')
  const refusedColour = await program.run(() => getComputedStyle(document.querySelector('.work-group-reason')).color)
  assert.equal(refusedColour, 'rgb(168, 0, 0)')
  const info = await program.run(() => [...document.querySelectorAll('.info-row .info-value')].map((e) => e.textContent.trim()))
  assert.deepEqual(info, ['抖音', '山间小狐', videoTitle])
  await program.screenshot('07c-many-links')

  const folder = join(downloads, 'many')
  mkdirSync(folder)
  const calls = fileManager.calls().length
  // Earlier batches left their own completion notices.
  const toastsBefore = (await program.toasts()).length
  await program.click('.main-content > section > .btn-primary')
  await answerFileChooser(display.display, '选择下载目录', folder)
  await program.waitFor(
    (seen) => window.__journey.toasts.slice(seen).some((t) => t.message === '文件已成功下载' && t.type === 'success'),
    'the batch never completed',
    30000,
    toastsBefore,
  )
  const shown = await fileManager.waitForCalls(calls + 1)
  assert.deepEqual(shown.at(-1), { method: 'ShowFolders', uris: [pathToFileURL(folder).href] })
  const video = `山间小狐_${videoTitle}`
  const images = `橘子汽水_${imageTitle}`
  const expected = {
    [`${video}_001.jpg`]: 'cover.jpg',
    [`${video}_002.mp4`]: 'sample.mp4',
    [`${images}_004.jpg`]: 'photo1.jpg',
    [`${images}_005.png`]: 'photo2.png',
    [`${images}_006.jpg`]: 'photo3.jpg',
  }
  assert.deepEqual(readdirSync(folder).sort(), Object.keys(expected).sort())
  for (const [name, source] of Object.entries(expected)) {
    assert.ok(readFileSync(join(folder, name)).equals(mediaFile(source)), `${name} is not ${source}`)
  }
  // Both works list the same cover: one batch saves an address once, and its second row ends as
  // its first.
  assert.deepEqual(await rowStates(), ['done', 'done', 'done', 'done', 'done', 'done'])
  await program.screenshot('07c-many-links-saved')
})

// Chooses one of a setting's radio buttons in the settings dialog, then closes it.
async function chooseSettings(choices) {
  await program.openMenuItem('设置')
  await program.waitFor(() => document.querySelector('.modal-container[aria-label="设置"]'), 'no settings dialog')
  for (const [name, index] of choices) await program.click(`input[name="${name}"]`, index)
  await program.click('.modal-footer .btn:not(.btn-primary)')
  await program.waitFor(() => !document.querySelector('.modal-container'), 'the dialog stayed open')
}

const batchButton = '.main-content > section > .btn-primary'

test('7d. never twice: a work saved whole shows 已保存 when parsed again and its batch asks nothing; two ticked rows of another work go into a folder of its own', async () => {
  // 跳过, as a new user has it (the journeys above saved the same works again on purpose).
  await chooseSettings([['skip-saved', 0]])
  await parse(KEEP_WORK)
  const folder = join(downloads, 'kept')
  mkdirSync(folder)
  let events = (await program.recorded()).events.length
  let opened = fileManager.calls().length
  await program.click(batchButton)
  await answerFileChooser(display.display, '选择下载目录', folder)
  await program.waitFor(
    (seen) => window.__journey.events.slice(seen).some((e) => e.name === 'BatchDownloadComplete'),
    'the first batch never completed',
    30000,
    events,
  )
  await fileManager.waitForCalls(opened + 1)
  const kept = readdirSync(folder).sort()
  assert.equal(kept.length, 3)

  // Parsed again: every row is saved at once, and its click shows the file.
  await parse(KEEP_WORK)
  await program.waitFor(
    () => [...document.querySelectorAll('.link-item .download-state-text')].filter((e) => e.textContent.trim() === '已保存').length === 3,
    'the rows never showed 已保存',
  )
  await program.screenshot('07d-saved-rows')
  const calls = fileManager.calls().length
  await program.click('.link-item .download-state-reveal', 1)
  const shown = await fileManager.waitForCalls(calls + 1)
  assert.equal(shown.length, calls + 1, 'the file manager was never asked')
  assert.equal(shown.at(-1).method, 'ShowItems')
  assert.ok(kept.some((name) => shown.at(-1).uris[0] === pathToFileURL(join(folder, name)).href), JSON.stringify(shown.at(-1)))

  // A batch of saved rows asks for no folder, completes nothing and says so.
  events = (await program.recorded()).events.length
  await program.click(batchButton)
  const skipped = await program.waitForToast('3 个文件都已保存过, 已跳过')
  assert.equal(skipped.type, 'success')
  await sleep(1000)
  assert.throws(() => xdo(display.display, 'search', '--onlyvisible', '--name', '^选择下载目录$'))
  const after = (await program.recorded()).events.slice(events)
  assert.deepEqual(after.filter((e) => e.name !== 'AppSuccess'), [])
  assert.deepEqual(readdirSync(folder).sort(), kept)
  assert.equal(fileManager.calls().length, calls + 1, 'a folder was opened')

  // Two ticked rows of another work, each work in a folder of its own.
  await chooseSettings([['folder-per-work', 1], ['file-naming', 0]])
  await parse(PICK_WORK)
  assert.equal(await program.text(batchButton), '📥 批量下载全部')
  await program.click('.link-item .link-select', 1)
  await program.click('.link-item .link-select', 3)
  await program.waitFor((b) => document.querySelector(b).textContent.trim() === '📥 下载选中 (2)', 'the button does not offer the two rows', 5000, batchButton)
  await program.screenshot('07d-ticked')
  const picked = join(downloads, 'picked')
  mkdirSync(picked)
  events = (await program.recorded()).events.length
  opened = fileManager.calls().length
  await program.click(batchButton)
  await answerFileChooser(display.display, '选择下载目录', picked)
  await program.waitFor(
    (seen) => window.__journey.events.slice(seen).some((e) => e.name === 'BatchDownloadComplete'),
    'the picked batch never completed',
    30000,
    events,
  )
  const progress = (await program.recorded()).events.slice(events).filter((e) => e.name === 'BatchDownloadProgress')
  assert.deepEqual(progress.map((e) => e.value), [50, 100])
  const shownFolder = await fileManager.waitForCalls(opened + 1)
  assert.deepEqual(shownFolder.at(-1), { method: 'ShowFolders', uris: [pathToFileURL(picked).href] })
  const [workFolder, ...others] = readdirSync(picked)
  assert.deepEqual(others, [])
  // The author's and title's characters no file system takes are replaced.
  assert.equal(workFolder, 'a_b__c_CON_ 挑两张_试试_')
  // Each keeps its number in the list.
  assert.deepEqual(readdirSync(join(picked, workFolder)).sort(), ['download_002.jpg', 'download_004.jpg'])
  assert.ok(readFileSync(join(picked, workFolder, 'download_002.jpg')).equals(mediaFile('gallery-02.png')))
  assert.ok(readFileSync(join(picked, workFolder, 'download_004.jpg')).equals(mediaFile('gallery-11.png')))

  // The ticks end with the list.
  await parse(PICK_WORK)
  assert.equal(await program.run(() => document.querySelectorAll('.link-select:checked').length), 0)
  assert.equal(await program.text(batchButton), '📥 批量下载全部')
  await chooseSettings([['folder-per-work', 0]])
})

// Gives another window the focus and then Fennex's again, as switching from a chat to Fennex does.
async function switchAwayAndBack() {
  const other = spawn('xmessage', ['-name', 'elsewhere', '-title', 'elsewhere', 'elsewhere'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: 'ignore',
  })
  try {
    const id = await findWindow(display.display, 'elsewhere')
    xdo(display.display, 'windowactivate', '--sync', id)
    await sleep(300)
    xdo(display.display, 'windowactivate', '--sync', program.window)
    await sleep(700)
  } finally {
    other.kill()
  }
}

// Puts text on the clipboard from another program, which keeps serving it until it ends.
function copyElsewhere(text) {
  clipboardOwner?.kill()
  clipboardOwner = spawn('xclip', ['-selection', 'clipboard', '-quiet'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  })
  clipboardOwner.stdin.end(text)
}

test('7e. links on the clipboard: not read by default; once on, offered on focus, ignored for good, parsed on 解析', async () => {
  copyElsewhere(`来看这个 ${COVER_WORK} 好看`)
  await sleep(500)
  await switchAwayAndBack()
  assert.equal(await program.run(() => document.querySelector('.clipboard-offer')), null)

  await chooseSettings([['read-clipboard', 1]])
  await switchAwayAndBack()
  assert.equal(
    await program.waitFor(() => document.querySelector('.clipboard-offer-text')?.textContent.trim(), 'no offer'),
    '剪贴板中有 1 个链接',
  )
  await program.screenshot('07e-clipboard-offer')
  await program.click('.clipboard-offer button', 1)
  await program.waitFor(() => !document.querySelector('.clipboard-offer'), 'the offer stayed')
  await switchAwayAndBack()
  assert.equal(await program.run(() => document.querySelector('.clipboard-offer')), null, 'an ignored text was offered again')

  // A new copy with a link parsed in this run and two that were not.
  const parsedBefore = standin.records().length
  copyElsewhere(`${KEEP_WORK}\n${COVER_WORK} 和 ${CAPITALS_WORK}`)
  await sleep(500)
  await switchAwayAndBack()
  assert.equal(
    await program.waitFor(() => document.querySelector('.clipboard-offer-text')?.textContent.trim(), 'no second offer'),
    '剪贴板中有 2 个链接',
  )
  await program.click('.clipboard-offer button', 0)
  await program.waitFor(() => !document.querySelector('.btn-loading') && document.querySelectorAll('.work-group').length === 2, 'the offered links were not parsed')
  assert.deepEqual(standin.records().slice(parsedBefore).map((r) => r.query_link), [COVER_WORK, CAPITALS_WORK])
  assert.equal(await program.run(() => document.querySelector('#link-input').value), `${COVER_WORK}\n${CAPITALS_WORK}`)
  await chooseSettings([['read-clipboard', 0]])
  clipboardOwner?.kill()
})

test('8. closing while a video streams ends the program with status 0 about 3 s later', async (t) => {
  // This work's video comes from a slow host: the proxy is still fetching it when the window closes.
  await parse(SLOW_VIDEO_WORK)
  await program.click('.link-item .link-title', 1)
  try {
    await program.waitFor(
      () => document.querySelector('.preview-panel video')?.readyState >= 1,
      'the video never loaded',
      30000,
    )
    const loading = await program.run(() => {
      const v = document.querySelector('.preview-panel video')
      return { network: v.networkState, buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0 }
    })
    assert.equal(loading.network, 2, `the video is not loading any more: ${JSON.stringify(loading)}`) // NETWORK_LOADING
    await program.screenshot('08-streaming')
    const pressed = await program.click('.window-btn-close')
    const ended = await program.waitForExit(6000)
    assert.ok(ended, 'the program is still running 6 s after the close button')
    assert.equal(ended.status, 0)
    // The proxy's graceful stop waits up to 3 s for the running stream, then the process ends
    // with it; the rest is the web view's teardown, up to 1.5 s in a sanitized build under load.
    t.diagnostic(`ended ${ended.at - pressed} ms after the close button`)
    assert.ok(ended.at - pressed < 5000, `it took ${ended.at - pressed} ms to end`)
  } finally {
    await program.stop()
    program = null
  }
})

test('2b, 8b. after a restart: the key shows masked; minimise, maximise, restore; a second start brings the window back', async () => {
  program = await startProgram({ display: display.display, scratch, env })
  await program.waitFor(
    () => getComputedStyle(document.querySelector('.startup-container')).display === 'none',
    'the splash never went',
  )
  await program.openMenuItem('设置')
  const field = await program.waitFor(() => {
    const input = document.querySelector('#api-key-input')
    return input && { type: input.type, value: input.value }
  }, 'no key field')
  assert.deepEqual(field, { type: 'password', value: KEY })
  await program.screenshot('08-restart-settings')
  await program.click('.modal-footer .btn')

  const win = program.window
  const screen = screenSize(display.display)
  const hidden = () => {
    try {
      return xdo(display.display, 'search', '--onlyvisible', '--name', '^Fennex$').trim() === ''
    } catch {
      return true // xdotool fails when it finds nothing
    }
  }

  await program.click('.window-btn-minimize')
  await waitUntil(hidden, 'the window did not minimise')

  // A second start brings it back and ends at once, silently.
  const second = await runSecond({ ...process.env, ...env, DISPLAY: display.display })
  assert.equal(second.code, 0)
  assert.equal(second.stderr, '')
  await waitUntil(() => !hidden(), 'the second start did not bring the window back')

  await program.click('.window-btn-maximize')
  await waitUntil(() => geometry(display.display, win).width === screen.width, 'the window did not maximise')
  await program.screenshot('08-maximised')
  await program.click('.window-btn-maximize')
  await waitUntil(() => geometry(display.display, win).width === 1300, 'the window was not restored')
  assert.equal(geometry(display.display, win).height, 768)

  // With nothing streaming there is nothing to wait for.
  const pressed = await program.click('.window-btn-close')
  const ended = await program.waitForExit(6000)
  assert.equal(ended?.status, 0)
  assert.ok(ended.at - pressed < 2500, `it took ${ended.at - pressed} ms to end`)
})

async function waitUntil(check, message, ms = 5000) {
  const until = Date.now() + ms
  while (Date.now() < until) {
    if (check()) return
    await sleep(100)
  }
  assert.fail(message)
}

function runSecond(childEnv) {
  return new Promise((resolvePromise) => {
    const child = spawn(binary, [], { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] })
    let stderr = ''
    child.stderr.on('data', (d) => { stderr += d })
    const killer = setTimeout(() => child.kill('SIGKILL'), 20000)
    child.on('exit', (code) => {
      clearTimeout(killer)
      resolvePromise({ code, stderr })
    })
  })
}
