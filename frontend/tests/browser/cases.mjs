// The browser cases. Each gets a fresh context, a page opened on the built files with a fake
// bridge (env.open), and env.shot to save a screenshot.
import assert from 'node:assert/strict'
import { FAKE_PROXY_TOKEN } from './fake-bridge.js'

const COVER = 'https://p3.example-cdn.com/obj/cover/7a1b2c3d.jpeg?x-expires=1718000000&x-signature=Qm9vaw%3D%3D'
const IMAGES = [
  'https://p3.example-cdn.com/obj/photo/0001.webp?from=share',
  'https://p3.example-cdn.com/obj/photo/0002.webp?from=share',
]
const VIDEO = 'https://v26.example-cdn.com/video/tos/7a1b/play.mp4?a=1128&br=1820&line=0#t=0'
const LONG_LINK = `https://www.example.com/share/video/${'7312345678901234567'.repeat(6)}?previous_page=app_code_link&u=${'x'.repeat(40)}`

function work({ images = IMAGES, title = '傍晚的海边，风很温柔 #日落 #旅行' } = {}) {
  return {
    code: 200,
    message: 'success',
    data: {
      platform: '抖音',
      title,
      author: '小狐狸 Fennex',
      cover_url: COVER,
      video_urls: [VIDEO],
      image_urls: images,
    },
  }
}

const previewConfig = (media) => ({
  parse: work(),
  videos: [VIDEO],
  images: Object.fromEntries([COVER, ...IMAGES].map((link) => [link, media.stillDataUrl])),
})

async function parse(page, link = 'https://v.douyin.com/iAbCdEf/') {
  await page.fill('textarea.form-textarea', link)
  await page.click('aside.panel > button.btn-primary')
  await page.waitForSelector('.link-item')
}

const box = (page, selector) => page.locator(selector).first().boundingBox()
const style = (page, selector, property) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property)
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 0.5, `${what}: ${actual} != ${expected}`)

// Width taken by a drawn vertical scroll bar: offset width less borders less client width.
const scrollBarWidth = (locator) =>
  locator.evaluate((el) => {
    const s = getComputedStyle(el)
    return el.offsetWidth - parseFloat(s.borderLeftWidth) - parseFloat(s.borderRightWidth) - el.clientWidth
  })

async function wheelScrolls(page, locator) {
  const b = await locator.boundingBox()
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2)
  await page.mouse.wheel(0, 600)
  await page.waitForFunction((el) => el.scrollTop > 0, await locator.elementHandle(), { timeout: 2000 })
}

async function showMenuItems(page) {
  await page.hover('.menu-btn')
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.menu-item-btn')].every((b) => getComputedStyle(b).opacity === '1'),
  )
}

const settle = (page, ms = 350) => page.waitForTimeout(ms)

// A link row's height at 1300 x 768 with an address of one line, measured before the rows had
// thumbnails: rows with them, and with longer addresses, stay within it.
const ROW_HEIGHT_BEFORE_THUMBNAILS = 105
const BROKEN = 'https://p3.example-cdn.com/obj/photo/broken.webp?from=share'

// A work of `count` pictures, each with an address of its own.
const pictures = (count) =>
  Array.from({ length: count }, (_, i) => `https://p3.example-cdn.com/obj/photo/${String(i + 1).padStart(4, '0')}.jpeg`)

// The rows of the list on screen (`screens` 0) or within `screens` screens of it, by their address.
const rowsWithin = (page, screens) =>
  page.locator('section.panel > div').last().evaluate((list, n) => {
    const view = list.getBoundingClientRect()
    const [top, bottom] = [view.top - n * view.height, view.bottom + n * view.height]
    return [...list.querySelectorAll('.link-item')]
      .filter((row) => {
        const r = row.getBoundingClientRect()
        return r.bottom > top && r.top < bottom
      })
      .map((row) => row.querySelector('.link-url').textContent)
  }, screens)

export const cases = [
  {
    name: 'the splash covers everything for 2 s, then lets clicks through',
    async run({ page, open, shot }) {
      // Steps the splash animation's own clock instead of racing the wall clock, so a slow machine
      // cannot miss the two seconds: the animation is paused as soon as it exists.
      await page.addInitScript(() => {
        const pauseSplash = () => {
          const a = document.getAnimations().find((x) => x.animationName === 'startup-fade')
          if (a) a.pause()
          else requestAnimationFrame(pauseSplash)
        }
        requestAnimationFrame(pauseSplash)
      })
      await open({}, { waitForSplash: false })
      await page.waitForFunction(() =>
        document.getAnimations().some((x) => x.animationName === 'startup-fade' && x.playState === 'paused'),
      )
      const timing = await page.evaluate(() => {
        const t = document.getAnimations().find((x) => x.animationName === 'startup-fade').effect.getTiming()
        return { duration: t.duration, fill: t.fill }
      })
      assert.deepEqual(timing, { duration: 2000, fill: 'forwards' })

      await page.locator('textarea').evaluate((el) => {
        el.value = 'https://v.douyin.com/early/'
        el.dispatchEvent(new Event('input'))
      })
      const button = await box(page, 'aside.panel > button.btn-primary')
      const menu = await box(page, '.menu-btn')
      const close = await box(page, '.window-btn-close')
      const points = [
        [button.x + button.width / 2, button.y + button.height / 2],
        [menu.x + menu.width / 2, menu.y + menu.height / 2],
        [close.x + close.width / 2, close.y + close.height / 2],
        [5, 5],
        [1295, 763],
      ]
      const at = (time) =>
        page.evaluate(
          ([t, pts]) => {
            document.getAnimations().find((x) => x.animationName === 'startup-fade').currentTime = t
            return {
              covered: pts.every(([x, y]) => document.elementFromPoint(x, y)?.closest('.startup-container') != null),
              opacity: getComputedStyle(document.querySelector('.startup-container')).opacity,
            }
          },
          [time, points],
        )

      for (const time of [0, 500, 1000, 1500, 1900, 1975]) {
        assert.deepEqual(await at(time), { covered: true, opacity: '1' }, `at ${time} ms`)
        if (time === 1000) {
          await page.mouse.click(points[0][0], points[0][1])
          await shot('00-splash')
        }
      }
      assert.equal(await page.evaluate(() => window.__fake.callsOf('SendHttpRequest').length), 0)

      // Let it run out: gone for good by style alone, and the page takes clicks.
      await page.evaluate(() => {
        const a = document.getAnimations().find((x) => x.animationName === 'startup-fade')
        a.play()
        return a.finished.then(() => undefined)
      })
      const splash = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector('.startup-container'))
        return [s.visibility, s.display]
      })
      assert.deepEqual(splash, ['hidden', 'none'])
      const after = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.className,
        points[0],
      )
      assert.equal(after, 'btn btn-primary')
      await page.mouse.click(points[0][0], points[0][1])
      await page.waitForFunction(() => window.__fake.callsOf('SendHttpRequest').length === 1)
    },
  },

  {
    name: 'at 1300 x 768 the columns are 280 / rest / 450 and panels scroll inside, with no bar',
    async run({ page, open, shot }) {
      const many = Array.from({ length: 40 }, (_, i) => `https://p3.example-cdn.com/obj/photo/${1000 + i}.webp`)
      await open({ parse: work({ images: many, title: '很长的标题 '.repeat(120) }) })
      await shot('01-default')

      const panels = page.locator('.main-content > .panel')
      const boxes = await Promise.all([0, 1, 2].map((i) => panels.nth(i).boundingBox()))
      near(boxes[0].width, 280, 'left column')
      near(boxes[1].width, 1300 - 2 * 16 - 2 * 16 - 280 - 450, 'middle column')
      near(boxes[2].width, 450, 'right column')
      near(boxes[0].x, 16, 'left edge')

      near((await box(page, 'header.header')).height, 48, 'title bar height')
      await parse(page)
      for (const [i, b] of (await Promise.all([0, 1, 2].map((n) => panels.nth(n).boundingBox()))).entries()) {
        near(b.height, 688, `panel ${i} height`)
      }

      // The link list scrolls inside the middle panel, the long work card inside the left one.
      const list = page.locator('section.panel > div').last()
      const left = panels.nth(0)
      for (const [what, scroller] of [['link list', list], ['left panel', left]]) {
        const overflow = await scroller.evaluate((el) => el.scrollHeight - el.clientHeight)
        assert.ok(overflow > 100, `${what} does not overflow (${overflow})`)
        assert.equal(await scrollBarWidth(scroller), 0, `${what} draws a scroll bar`)
        await wheelScrolls(page, scroller)
      }

      // Only fields and allow-select values can be selected.
      for (const [selector, expected] of [
        ['.panel-title', 'none'],
        ['.link-title', 'none'],
        ['.link-url', 'text'],
        ['.info-value', 'text'],
        ['textarea', 'text'],
      ]) {
        assert.equal(await style(page, selector, 'user-select'), expected, selector)
      }
    },
  },

  {
    name: 'at 900 px the panels stack and the preview scrolls with the page',
    viewport: { width: 900, height: 768 },
    async run({ page, open, shot }) {
      await open()
      const panels = page.locator('.main-content > .panel')
      const [a, b, c] = await Promise.all([0, 1, 2].map((i) => panels.nth(i).boundingBox()))
      for (const p of [a, b, c]) {
        near(p.x, 16, 'panel left edge')
        near(p.width, 900 - 32, 'panel width')
      }
      assert.ok(a.y + a.height <= b.y && b.y + b.height <= c.y, 'panels are not stacked in order')
      assert.equal(await style(page, '.preview-panel', 'position'), 'static')
      await shot('07-width-900')
    },
  },

  {
    name: 'at 600 px the title bar content and the row actions stack',
    viewport: { width: 600, height: 900 },
    async run({ page, open, shot }) {
      await open({ parse: work() })
      const logo = await box(page, '.logo')
      const controls = await box(page, '.window-controls')
      assert.ok(logo.y + logo.height <= controls.y + 0.5, 'window buttons are not below the logo')
      assert.equal(await style(page, '.main-content', 'padding-top'), '8px')
      assert.equal(await style(page, '.panel', 'padding-top'), '12px')

      await parse(page)
      const download = await box(page, '.link-item .btn-success')
      const copy = await box(page, '.link-item .link-actions .btn-sm:not(.btn-success)')
      assert.ok(download.y + download.height <= copy.y + 0.5, 'row actions are not stacked')
      await shot('08-width-600')
    },
  },

  {
    name: 'menu items stay hidden until the pointer enters the group',
    async run({ page, open }) {
      await open()
      const items = page.locator('.menu-item-btn')
      const states = () =>
        items.evaluateAll((els) =>
          els.map((el) => {
            const s = getComputedStyle(el)
            return [s.opacity, s.visibility, s.transform]
          }),
        )
      const hidden = ['0', 'hidden', 'matrix(0.95, 0, 0, 0.95, -8, 0)']
      const shown = ['1', 'visible', 'matrix(1, 0, 0, 1, 0, 0)']
      assert.deepEqual(await states(), [hidden, hidden])
      assert.equal(await style(page, '.menu-item-btn', 'transition-duration'), '0.15s')

      // Out of reach while hidden: the pointer over an item's place finds no item.
      const itemBox = await items.first().boundingBox()
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('.menu-item-btn') != null,
        [itemBox.x + itemBox.width / 2, itemBox.y + itemBox.height / 2],
      )
      assert.equal(hit, false)

      await page.hover('.menu-btn')
      await settle(page, 250)
      assert.deepEqual(await states(), [shown, shown])
      await page.mouse.move(700, 400)
      await settle(page, 250)
      assert.deepEqual(await states(), [hidden, hidden])
    },
  },

  {
    name: 'keyboard: Tab shows the menu items, Enter opens history with focus kept inside, Escape returns it',
    async run({ page, open, shot }) {
      await open({
        history: [
          { hash: 'a', url: 'https://v.douyin.com/iAbCdEf/', time: '2025-06-01 19:02:45' },
          { hash: 'b', url: 'https://www.xiaohongshu.com/explore/64f1a2b3c4d5', time: '2025-05-30 08:31:12' },
        ],
      })
      await page.mouse.move(700, 400) // the pointer stays away from the menu group
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement
          return `${el.className} ${el.getAttribute('aria-label') ?? el.textContent.trim()}`.trim()
        })
      const itemsShown = () =>
        page.waitForFunction(
          () =>
            [...document.querySelectorAll('.menu-item-btn')].every((b) => {
              const s = getComputedStyle(b)
              return s.opacity === '1' && s.visibility === 'visible'
            }),
          null,
          { timeout: 2000 },
        )

      await page.focus('textarea.form-textarea')
      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      assert.equal(await focused(), 'menu-btn 菜单')
      await itemsShown()
      await page.keyboard.press('Tab')
      assert.equal(await focused(), 'menu-item-btn 设置')
      await page.keyboard.press('Tab')
      assert.equal(await focused(), 'menu-item-btn 历史记录')
      await shot('09-keyboard-menu')

      await page.keyboard.press('Enter')
      await page.waitForSelector('.history-item')
      const inDialog = () =>
        page.evaluate(() => document.querySelector('.modal-container').contains(document.activeElement))
      assert.equal(await inDialog(), true, 'focus did not move into the dialog')

      // Round the dialog both ways: every stop is inside it, the entries among them.
      const seen = new Set()
      for (const [key, times] of [['Tab', 7], ['Shift+Tab', 7]]) {
        for (let i = 0; i < times; i++) {
          await page.keyboard.press(key)
          assert.equal(await inDialog(), true, `${key} ${i + 1} left the dialog`)
          seen.add(await focused())
        }
      }
      assert.deepEqual([...seen].sort(), [
        'btn 清空历史',
        'history-item 1https://v.douyin.com/iAbCdEf/2025-06-01 19:02:45',
        'history-item 2https://www.xiaohongshu.com/explore/64f1a2b3c4d52025-05-30 08:31:12',
        'modal-close 关闭',
      ])
      await settle(page)
      await shot('09-keyboard-history')

      await page.keyboard.press('Escape')
      await page.waitForSelector('.modal-overlay', { state: 'detached', timeout: 2000 })
      assert.equal(await focused(), 'menu-item-btn 历史记录')
      await itemsShown()
    },
  },

  {
    name: 'keyboard on the link rows: Enter and Space preview a row, a key on its button acts once',
    async run({ page, open }) {
      await open({ parse: work() })
      await parse(page)
      const calls = (name) => page.evaluate((n) => window.__fake.callsOf(n).map((c) => c.args), name)
      const focusedRow = () =>
        page.evaluate(() => [...document.querySelectorAll('.link-item')].indexOf(document.activeElement))

      await page.focus('section.panel > button.btn-primary')
      await page.keyboard.press('Tab')
      assert.equal(await focusedRow(), 0)
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => window.__fake.callsOf('IsVideoLink').length === 1)
      assert.deepEqual(await calls('IsVideoLink'), [[COVER]])

      // The row's check box comes next; Space on it ticks the row and previews nothing.
      await page.keyboard.press('Tab')
      assert.equal(await page.evaluate(() => document.activeElement.className), 'link-select')
      await page.keyboard.press(' ')
      assert.equal(await page.evaluate(() => document.activeElement.checked), true)
      await settle(page, 200)
      assert.deepEqual(await calls('IsVideoLink'), [[COVER]])

      // Enter on the row's download button: the button's click (which goes on to preview the row,
      // as a mouse click does), and nothing from the row's own key handling.
      await page.keyboard.press('Tab')
      assert.equal(await page.evaluate(() => document.activeElement.className), 'btn btn-success btn-sm')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => window.__fake.callsOf('DownloadFile').length === 1)
      await settle(page, 200)
      assert.deepEqual(await calls('DownloadFile'), [[COVER, 1]])
      assert.deepEqual(await calls('IsVideoLink'), [[COVER], [COVER]])

      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      assert.equal(await focusedRow(), 1)
      await page.keyboard.press(' ')
      await page.waitForFunction(() => window.__fake.callsOf('IsVideoLink').length === 3)
      assert.deepEqual((await calls('IsVideoLink'))[2], [IMAGES[0]])
    },
  },

  {
    name: 'keyboard focus wears the focus shadow, a mouse click leaves the look alone',
    async run({ page, open, shot }) {
      await open({ parse: work() })
      await parse(page)
      await page.mouse.move(700, 20)
      const FOCUS = 'rgba(0, 120, 212, 0.4) 0px 0px 0px 3px'
      const look = (selector) =>
        page.locator(selector).first().evaluate((el) => {
          const s = getComputedStyle(el)
          return { focused: el === document.activeElement, shadow: s.boxShadow, outline: s.outlineStyle }
        })

      // Mouse clicks below must leave each of these as it looks now, focus or not.
      const mouseTargets = [
        ['.window-btn-minimize', '.window-btn-minimize'],
        ['.link-item .link-title', '.link-item'],
        ['.menu-btn', '.menu-btn'],
      ]
      const resting = await Promise.all(mouseTargets.map(async ([, target]) => (await look(target)).shadow))

      // By keyboard: the parse button, the menu button and the first link row.
      await page.focus('textarea.form-textarea')
      for (const [presses, selector] of [
        [1, 'aside.panel > button.btn-primary'],
        [1, '.menu-btn'],
        [4, '.link-item'],
      ]) {
        for (let i = 0; i < presses; i++) await page.keyboard.press('Tab')
        await settle(page)
        assert.deepEqual(await look(selector), { focused: true, shadow: FOCUS, outline: 'none' }, selector)
      }
      assert.equal(await style(page, '.link-item', 'border-top-color'), 'rgb(0, 120, 212)')
      await shot('10-keyboard-focus')

      // By mouse: each takes focus but, once the pointer has left, looks as it did at rest.
      for (const [index, [clicked, target]] of mouseTargets.entries()) {
        await page.click(clicked)
        await page.mouse.move(700, 20)
        await settle(page)
        const now = await look(target)
        assert.equal(now.focused, true, `${target} did not take focus`)
        assert.equal(now.shadow, resting[index], target)
      }
      assert.equal(await style(page, '.link-item', 'border-top-color'), 'rgb(224, 223, 221)')
    },
  },

  {
    name: 'settings dialog: a click inside the box keeps it open, on the overlay closes it',
    async run({ page, open, shot }) {
      await open({ apikey: 'sk-live-0123456789' })
      await showMenuItems(page)
      await page.click('.menu-item-btn >> nth=0')
      await page.waitForSelector('.modal-overlay')
      await settle(page)
      assert.equal(await page.inputValue('input.form-input'), 'sk-live-0123456789')
      assert.equal(await style(page, '.modal-overlay', 'backdrop-filter'), 'blur(8px)')
      await shot('04-settings')

      for (const selector of ['.modal-container .form-label', 'input.form-input', '.modal-title']) {
        await page.click(selector)
      }
      await settle(page)
      assert.equal(await page.locator('.modal-overlay').count(), 1)
      await page.mouse.click(20, 400)
      await page.waitForSelector('.modal-overlay', { state: 'detached', timeout: 2000 })
    },
  },

  {
    name: 'history dialog: a long link is cut with an ellipsis and wraps under the pointer',
    async run({ page, open, shot }) {
      await open({
        history: [
          { hash: 'a', url: LONG_LINK, time: '2025-06-01 20:14:09' },
          { hash: 'b', url: 'https://v.douyin.com/iAbCdEf/', time: '2025-06-01 19:02:45' },
          { hash: 'c', url: 'https://www.xiaohongshu.com/explore/64f1a2b3c4d5', time: '2025-05-30 08:31:12' },
        ],
      })
      await showMenuItems(page)
      await page.click('.menu-item-btn >> nth=1')
      await page.waitForSelector('.history-item')
      await settle(page)
      await shot('05-history')

      const url = page.locator('.history-item-url').first()
      const metrics = () =>
        url.evaluate((el) => ({
          height: el.getBoundingClientRect().height,
          clipped: el.scrollWidth > el.clientWidth,
          whiteSpace: getComputedStyle(el).whiteSpace,
          textOverflow: getComputedStyle(el).textOverflow,
          zIndex: getComputedStyle(el).zIndex,
        }))
      const before = await metrics()
      assert.equal(before.clipped, true)
      assert.equal(before.whiteSpace, 'nowrap')
      assert.equal(before.textOverflow, 'ellipsis')
      assert.ok(before.height < 30, `one line expected, got ${before.height} px`)

      await url.hover()
      await settle(page)
      const after = await metrics()
      assert.equal(after.whiteSpace, 'normal')
      assert.equal(after.zIndex, '10')
      assert.ok(after.height > 3 * before.height, `link did not wrap (${after.height} px)`)
      await shot('05-history-hover')

      await page.click('.modal-subtitle')
      await settle(page)
      assert.equal(await page.locator('.modal-overlay').count(), 1)
      await page.mouse.click(1280, 700)
      await page.waitForSelector('.modal-overlay', { state: 'detached', timeout: 2000 })
    },
  },

  {
    name: 'a disabled primary button shows at 60 % and keeps its accent under the pointer',
    async run({ page, open }) {
      await open({ hold: ['SendHttpRequest'], ready: false })
      assert.equal(await style(page, '.status-indicator', 'background-color'), 'rgb(255, 227, 227)')
      assert.equal(await style(page, '.status-indicator', 'border-top-color'), 'rgb(0, 120, 212)')

      await page.fill('textarea.form-textarea', 'https://v.douyin.com/slow/')
      await page.click('aside.panel > button.btn-primary')
      const button = 'aside.panel > button.btn-primary'
      await page.waitForSelector(`${button}:disabled`)
      await page.hover(button, { force: true })
      await settle(page)
      assert.equal(await style(page, button, 'opacity'), '0.6')
      assert.equal(await style(page, button, 'cursor'), 'not-allowed')
      assert.equal(await style(page, button, 'background-color'), 'rgb(0, 120, 212)')
      assert.equal(await style(page, button, 'border-top-color'), 'rgb(0, 120, 212)')
      const spinner = await page.evaluate(() =>
        document.getAnimations().some((a) => a.animationName === 'spin' && a.playState === 'running'),
      )
      assert.equal(spinner, true)
    },
  },

  {
    name: 'a parsed work plays its video through the proxy and shows images inline',
    async run({ page, open, shot, media, port }) {
      await open(previewConfig(media))
      await parse(page)
      assert.equal(await page.locator('.link-item').count(), 4)

      await page.click('.link-item >> nth=3')
      const video = page.locator('.video-container video')
      await video.waitFor()
      const proxied = `http://localhost:${port}/videoProxy?link=${encodeURIComponent(VIDEO)}`
      assert.equal(await video.getAttribute('src'), `${proxied}&token=${FAKE_PROXY_TOKEN}`)
      // The stand-in proxy refuses what lacks the token, so the video playing below shows that the
      // player's own requests carry it.
      const status = (address) => fetch(address.replace('localhost', '127.0.0.1')).then((r) => r.status)
      const refused = [proxied, `${proxied}&token=${'0'.repeat(32)}`]
      assert.deepEqual(await Promise.all(refused.map(status)), [403, 403])
      await page.waitForFunction(
        () => {
          const v = document.querySelector('.video-container video')
          return v && !v.paused && v.currentTime > 0.5
        },
        null,
        { timeout: 10000 },
      )
      const height = (await video.boundingBox()).height
      assert.ok(height <= 413.5, `video is ${height} px high`)
      await page.mouse.move(650, 700)
      await shot('02-parsed-video')

      await page.click('.link-item >> nth=1')
      await page.waitForFunction(() => document.querySelector('.video-container img')?.src.startsWith('data:image/png'))
      await page.waitForFunction(() => document.querySelector('.video-container img').complete)
      const image = await box(page, '.video-container img')
      assert.ok(image.height <= 413.5, `image is ${image.height} px high`)
      assert.equal(await page.locator('.video-container video').count(), 0)
      await shot('03-parsed-image')
    },
  },

  {
    name: 'a notification slides in at the top right and hides by itself after 3 s',
    async run({ page, open, shot }) {
      await open({ parse: work() })
      await parse(page)
      await page.evaluate(() => window.__fake.emit('AppSuccess', '密钥已保存'))
      const toast = page.locator('.toast')
      await toast.waitFor()
      assert.deepEqual(
        await toast.evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).animationDuration]),
        ['toast-in', '0.3s'],
      )
      await settle(page, 400)
      const b = await toast.boundingBox()
      near(b.y, 64, 'toast top')
      near(b.x + b.width, 1300 - 24, 'toast right edge')
      await shot('06-notification')

      await page.evaluate(() => window.__fake.emit('AppError', '解析失败：链接无效或已过期'))
      await settle(page, 400)
      assert.equal(await page.locator('.toast').count(), 1)
      assert.equal(await page.locator('.toast.toast-error .toast-message').textContent(), '解析失败：链接无效或已过期')
      await shot('06-notification-error')
      await page.waitForSelector('.toast', { state: 'detached', timeout: 4000 })
    },
  },

  {
    name: "a batch in progress shows each row's own state, and the block its cancel button",
    async run({ page, open, shot }) {
      await open({ parse: work(), hold: ['BatchDownloadFiles'] })
      await parse(page)
      await page.click('section.panel > button.btn-primary')
      const report = (row, state, received = 0, total = -1, extra = {}) =>
        page.evaluate((v) => window.__fake.emit('DownloadProgress', v), { kind: 'batch', row, state, received, total, ...extra })
      for (const row of [1, 2, 3, 4]) await report(row, 'waiting')
      await report(1, 'done', 2048, 2048)
      await report(2, 'running', 42, 100)
      await report(3, 'running', 3 * 1024 * 1024)
      await report(4, 'failed', 0, -1, { error: '下载失败: HTTP 403' })
      await page.evaluate(() => window.__fake.emit('BatchDownloadProgress', 25))
      await page.mouse.move(650, 20)
      await settle(page)
      await shot('11-downloads')

      const states = page.locator('.download-state')
      assert.deepEqual(await states.locator('.download-state-text').allTextContents(), [
        '已完成',
        '42% · 42 B / 100 B',
        '3.0 MB',
        '下载失败: HTTP 403',
      ])
      assert.equal(await style(page, '.download-state-failed .download-state-text', 'color'), 'rgb(168, 0, 0)')
      assert.equal(await style(page, '.download-state-reveal', 'color'), 'rgb(16, 124, 16)')
      // The known size fills its share; the unknown one runs a piece along the track.
      const fill = (n) => page.locator('.download-bar-fill').nth(n)
      const track = await page.locator('.download-bar').first().boundingBox()
      near((await fill(0).boundingBox()).width, track.width * 0.42, 'fill width')
      assert.equal(await fill(1).evaluate((el) => getComputedStyle(el).animationName), 'download-indeterminate')
      assert.equal(await style(page, '.download-bar', 'background-color'), 'rgb(224, 223, 221)')

      // The cancel button sits beside the bar and its figure, which keep their look.
      const bar = await box(page, '.batch-download-progress .progress-bar')
      const cancel = await box(page, '.batch-download-progress button')
      assert.ok(cancel.x >= bar.x + bar.width, 'the cancel button is not beside the bar')
      assert.ok(cancel.y < bar.y + bar.height && cancel.y + cancel.height > bar.y, 'the cancel button is not level with the bar')
      assert.equal(await style(page, '.batch-download-progress .progress-text', 'text-align'), 'right')
      await page.click('.batch-download-progress button')
      await page.waitForFunction(() => window.__fake.callsOf('CancelBatchDownload').length === 1)
      // A click in a row's state is its own, not the row's preview.
      await page.click('.download-state-reveal')
      await page.waitForFunction(() => window.__fake.callsOf('RevealDownload').length === 1)
      assert.equal(await page.evaluate(() => window.__fake.callsOf('IsVideoLink').length), 0)
    },
  },

  {
    name: 'several links: the stop button sits beside the narrowed parse button; a work line stays on one line',
    async run({ page, open, shot }) {
      const title = '一个非常非常长的作品标题，长到一行放不下，需要在末尾用省略号截断 #日落 #旅行 #海边'
      await open({ parse: work({ title }) })
      const links = 'https://v.douyin.com/a/ 和 https://v.douyin.com/b/'
      await page.fill('textarea.form-textarea', links)
      const idle = await box(page, 'aside.panel > button.btn-primary')
      await page.click('aside.panel > button.btn-primary')
      // Read in one go while the run lasts (half a second between the two links): on a loaded
      // machine separate reads can outlast it.
      await page.waitForSelector('.parse-stop')
      const { button, stop, panel, stopText } = await page.evaluate(() => {
        const rect = (selector) => {
          const r = document.querySelector(selector).getBoundingClientRect()
          return { x: r.x, y: r.y, width: r.width, height: r.height }
        }
        return {
          button: rect('aside.panel > button.btn-primary'),
          stop: rect('.parse-stop'),
          panel: rect('aside.panel .form-group'),
          stopText: document.querySelector('.parse-stop').textContent,
        }
      })
      // The rest of the panel stays where it was.
      near(button.y, idle.y, 'parse top')
      near(panel.width, idle.width, 'panel content width')
      near(stop.y, button.y, 'stop top')
      near(stop.height, button.height, 'stop height')
      assert.ok(stop.x >= button.x + button.width + 4, 'the stop button overlaps the parse button')
      near(stop.x + stop.width, panel.x + panel.width, 'stop right edge')
      near(button.x, panel.x, 'parse left edge')
      assert.equal(stopText, '停止')
      await shot('11-many-links-running')

      await page.waitForSelector('aside.panel > button.btn-primary:not(:disabled)')
      assert.equal(await page.locator('.work-group').count(), 2)
      const line = page.locator('.work-group-title').first()
      assert.equal(await style(page, '.work-group-title', 'text-overflow'), 'ellipsis')
      assert.ok(await line.evaluate((el) => el.scrollWidth > el.clientWidth), 'the long title is not cut')
      const group = await box(page, '.work-group')
      const row = await box(page, '.link-item')
      near(group.width, row.width, 'group line width')
      assert.ok(group.height < 45, `the group line wraps: ${group.height} px`)
      assert.equal(await style(page, '.work-group', 'border-top-left-radius'), '4px')
      await shot('12-many-links-listed')
    },
  },

  {
    name: 'link rows: 72 x 72 thumbnails, a play badge on the video, the placeholder where one fails, two-line addresses',
    async run({ page, open, shot, port }) {
      const images = [IMAGES[0], BROKEN, LONG_LINK]
      await open({
        parse: { ...work(), data: { ...work().data, image_urls: images } },
        sizes: { [COVER]: 1.2 * 1024 * 1024, [IMAGES[0]]: 345678, [VIDEO]: 12.9 * 1024 * 1024 },
      })
      await parse(page)
      await page.waitForFunction(() => document.querySelectorAll('.link-thumb-loaded').length === 4)
      await page.waitForFunction(() => [...document.querySelectorAll('.link-kind')].some((k) => k.textContent.includes('·')))
      await settle(page)
      await page.mouse.move(650, 20)
      await shot('13-thumbnails')

      const rows = page.locator('.link-item')
      const thumbnailOf = (link) =>
        `http://localhost:${port}/thumbnail?url=${encodeURIComponent(link)}&token=${FAKE_PROXY_TOKEN}`
      const look = await rows.evaluateAll((els) =>
        els.map((row) => {
          const thumb = row.querySelector('.link-thumb').getBoundingClientRect()
          const img = row.querySelector('.link-thumb img')
          const badge = row.querySelector('.link-thumb-play')?.getBoundingClientRect()
          return {
            thumb: [thumb.width, thumb.height],
            image: img && [img.getBoundingClientRect().width, img.getBoundingClientRect().height, img.naturalWidth > 0],
            src: img?.getAttribute('src') ?? null,
            placeholder: getComputedStyle(row.querySelector('.link-thumb-placeholder')).display !== 'none',
            badgeCentred: badge ? Math.abs(badge.x + badge.width / 2 - (thumb.x + thumb.width / 2)) < 1 : null,
            kind: row.querySelector('.link-kind').textContent,
          }
        }),
      )
      const shown = (link) => ({ image: [72, 72, true], src: thumbnailOf(link) })
      assert.deepEqual(
        look.map(({ thumb, image, src, badgeCentred, kind }) => ({ thumb, image, src, badgeCentred, kind })),
        [
          { thumb: [72, 72], ...shown(COVER), badgeCentred: null, kind: '封面 · 1.2 MB' },
          { thumb: [72, 72], ...shown(IMAGES[0]), badgeCentred: null, kind: '图片 · 337.6 KB' },
          { thumb: [72, 72], image: null, src: null, badgeCentred: null, kind: '图片' },
          { thumb: [72, 72], ...shown(LONG_LINK), badgeCentred: null, kind: '图片' },
          { thumb: [72, 72], ...shown(COVER), badgeCentred: true, kind: '视频 · 12.9 MB' },
        ],
      )
      assert.ok(look.every((row) => row.placeholder))
      assert.equal(await style(page, '.link-thumb img', 'object-fit'), 'cover')
      assert.equal(await style(page, '.link-thumb', 'border-top-left-radius'), '4px')
      assert.ok((await page.evaluate(() => window.__fake.callsOf('IsVideoLink').length)) === 0)

      // Addresses: two lines at most, the whole text in the tooltip and the element.
      const addresses = await page.locator('.link-url').evaluateAll((els) =>
        els.map((el) => {
          const text = el.querySelector('.link-url-text')
          return {
            lines: text.clientHeight / parseFloat(getComputedStyle(text).lineHeight),
            cut: text.scrollHeight > text.clientHeight,
            title: el.title,
            text: el.textContent,
          }
        }),
      )
      const links = [COVER, IMAGES[0], BROKEN, LONG_LINK, VIDEO]
      assert.deepEqual(addresses.map((a) => [a.title, a.text]), links.map((l) => [l, l]))
      assert.ok(addresses.every((a) => a.lines <= 2), JSON.stringify(addresses))
      assert.equal(addresses[3].cut, true)
      for (const [i, b] of (await rows.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height))).entries()) {
        assert.ok(b <= ROW_HEIGHT_BEFORE_THUMBNAILS, `row ${i} is ${b} px high`)
      }
    },
  },

  {
    name: 'in a list of 200 only the rows on or near the screen ask for thumbnails and sizes',
    async run({ page, open, thumbnailRequests }) {
      await open({ parse: { ...work(), data: { ...work().data, image_urls: pictures(199), video_urls: [] } } })
      await parse(page)
      const asked = async () => ({
        thumbnails: thumbnailRequests(),
        sizes: await page.evaluate(() => window.__fake.callsOf('GetMediaSize').map((c) => c.args[0])),
      })
      const settled = async () => {
        let last = ''
        for (;;) {
          await settle(page, 300)
          const now = JSON.stringify(await asked())
          if (now === last) return JSON.parse(now)
          last = now
        }
      }
      const assertNear = async (what, addresses) => {
        const near = new Set(await rowsWithin(page, 1))
        for (const address of await rowsWithin(page, 0)) assert.ok(addresses.includes(address), `${what}: ${address} on screen was not asked`)
        for (const address of addresses) assert.ok(near.has(address), `${what}: ${address} is far from the screen`)
      }

      const top = await settled()
      await assertNear('thumbnails', top.thumbnails)
      await assertNear('sizes', top.sizes)
      assert.ok(top.thumbnails.length < 30, `${top.thumbnails.length} thumbnails asked`)

      // Straight to the end: the rows passed over are never asked for.
      await page.locator('section.panel > div').last().evaluate((list) => list.scrollTo(0, list.scrollHeight))
      const end = await settled()
      const added = end.thumbnails.slice(top.thumbnails.length)
      await assertNear('thumbnails at the end', added)
      await assertNear('sizes at the end', end.sizes.slice(top.sizes.length))
      assert.ok(end.thumbnails.length < 60, `${end.thumbnails.length} thumbnails asked`)
      assert.equal(new Set(end.sizes).size, end.sizes.length, 'a size was asked twice')
    },
  },

  {
    name: '← and → on the preview step through the rows of every work, scrolling the list',
    async run({ page, open, shot, media }) {
      await open({
        parse: { ...work(), data: { ...work().data, image_urls: pictures(8) } },
        videos: [VIDEO],
        images: Object.fromEntries([COVER, ...pictures(8)].map((link) => [link, media.stillDataUrl])),
      })
      await page.fill('textarea.form-textarea', 'https://v.douyin.com/a/ https://v.douyin.com/b/')
      await page.click('aside.panel > button.btn-primary')
      await page.waitForFunction(() => document.querySelectorAll('.link-item').length === 20)
      const current = () =>
        page.evaluate(() => {
          const rows = [...document.querySelectorAll('.link-item')]
          const list = document.querySelector('section.panel > div:last-child').getBoundingClientRect()
          const index = rows.findIndex((row) => row.classList.contains('link-item-current'))
          const r = rows[index]?.getBoundingClientRect()
          return {
            index,
            marked: rows.filter((row) => row.classList.contains('link-item-current')).length,
            inView: r ? r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5 : false,
            focus: document.activeElement.className,
          }
        })

      await page.click('.link-item >> nth=0')
      await page.click('.preview-panel .panel-title')
      assert.deepEqual(await current(), { index: 0, marked: 1, inView: true, focus: 'panel preview-panel' })
      for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowRight')
      await settle(page)
      // Row 12 is the third row of the second work.
      assert.deepEqual(await current(), { index: 12, marked: 1, inView: true, focus: 'panel preview-panel' })
      const scrolled = await page.locator('section.panel > div').last().evaluate((list) => list.scrollTop)
      assert.ok(scrolled > 0, 'the list did not scroll')
      assert.equal(await style(page, '.link-item-current', 'background-color'), 'rgb(222, 236, 249)')
      await page.waitForFunction(() => document.querySelector('.video-container img')?.src.startsWith('data:image/png'))
      await page.mouse.move(650, 20)
      await shot('14-stepping')

      for (let i = 0; i < 14; i++) await page.keyboard.press('ArrowLeft')
      await settle(page)
      assert.deepEqual(await current(), { index: 0, marked: 1, inView: true, focus: 'panel preview-panel' })
      for (let i = 0; i < 22; i++) await page.keyboard.press('ArrowRight')
      await settle(page)
      assert.deepEqual(await current(), { index: 19, marked: 1, inView: true, focus: 'panel preview-panel' })
    },
  },
]

const TWO_LINKS = 'https://v.douyin.com/a/ https://v.douyin.com/b/'
const CLIPBOARD = ['https://v.douyin.com/new1/', 'https://www.xiaohongshu.com/explore/64f1a2b3c4d5']
const callArgs = (page, name) => page.evaluate((n) => window.__fake.callsOf(n).map((c) => c.args), name)
const focusWindow = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')))

cases.push(
  {
    name: 'check boxes tick rows and works, saved rows read 已保存, and the clipboard bar sits above the input',
    async run({ page, open, shot }) {
      await open({
        parse: work(),
        saved: { [IMAGES[0]]: '/home/fennex/下载/0001.webp' },
        readClipboard: true,
        clipboard: CLIPBOARD,
      })
      await page.fill('textarea.form-textarea', TWO_LINKS)
      await page.click('aside.panel > button.btn-primary')
      await page.waitForSelector('aside.panel > button.btn-primary:not(:disabled)')
      assert.equal(await page.locator('.link-item').count(), 8)

      // Rows 2 and 6 hold the saved picture: they read 已保存 as a finished download reads 已完成.
      await page.waitForFunction(() => document.querySelectorAll('.download-state-reveal').length === 2)
      const saved = await page.locator('.link-item').evaluateAll((rows) =>
        rows.map((row) => row.querySelector('.download-state-reveal')?.textContent ?? null),
      )
      assert.deepEqual(saved, [null, '已保存', null, null, null, '已保存', null, null])
      assert.equal(await style(page, '.download-state-reveal', 'color'), 'rgb(16, 124, 16)')

      // A click, a Shift+click four rows on (into the second work), and Space on a focused box.
      const row = (n) => page.getByRole('checkbox', { name: `选择第 ${n} 项`, exact: true })
      await row(1).click()
      await row(6).click({ modifiers: ['Shift'] })
      await row(8).focus()
      await page.keyboard.press(' ')
      const ticked = () =>
        page.locator('.link-select').evaluateAll((boxes) => boxes.flatMap((b, i) => (b.checked ? [i + 1] : [])))
      assert.deepEqual(await ticked(), [1, 2, 3, 4, 5, 6, 8])
      const works = await page.locator('.work-group-select').evaluateAll((boxes) =>
        boxes.map((b) => [b.checked, b.indeterminate]),
      )
      assert.deepEqual(works, [
        [true, false],
        [false, true],
      ])
      const batch = page.locator('section.panel > button.btn-primary')
      assert.equal((await batch.textContent()).trim(), '📥 下载选中 (7)')
      // Ticking previews nothing.
      assert.equal(await page.evaluate(() => window.__fake.callsOf('IsVideoLink').length), 0)

      // The box sits level with the thumbnail's middle, left of it; the group's box above it.
      const box16 = await box(page, '.link-item .link-select')
      const thumb = await box(page, '.link-item .link-thumb')
      near(box16.width, 16, 'check box width')
      near(box16.y + box16.height / 2, thumb.y + thumb.height / 2, 'check box middle')
      assert.ok(box16.x + box16.width <= thumb.x, 'the check box overlaps the thumbnail')
      const groupBox = await box(page, '.work-group-select')
      assert.ok(Math.abs(groupBox.x - box16.x) <= 6, `group box at ${groupBox.x}, row box at ${box16.x}`)

      // The clipboard's two links were parsed by nothing: offered above the input, on one line.
      await focusWindow(page)
      const bar = page.locator('.clipboard-offer')
      await bar.waitFor()
      assert.equal(await bar.locator('.clipboard-offer-text').textContent(), '剪贴板中有 2 个链接')
      const barBox = await bar.boundingBox()
      const field = await box(page, 'textarea.form-textarea')
      const panel = await box(page, 'aside.panel')
      assert.ok(barBox.y + barBox.height <= field.y, 'the bar is not above the input')
      assert.ok(barBox.x >= panel.x && barBox.x + barBox.width <= panel.x + panel.width, 'the bar leaves the panel')
      assert.ok(barBox.height < 40, `the bar wraps: ${barBox.height} px`)
      assert.equal(await style(page, '.clipboard-offer', 'border-top-left-radius'), '4px')
      await page.locator('section.panel > div').last().evaluate((list) => list.scrollTo(0, 0))
      await page.mouse.move(650, 20)
      await settle(page)
      await shot('15-ticks-saved-clipboard')

      await batch.click()
      await page.waitForFunction(() => window.__fake.callsOf('BatchDownloadSelected').length === 1)
      const [[links, numbers]] = await callArgs(page, 'BatchDownloadSelected')
      assert.equal(links.length, 8)
      assert.deepEqual(numbers, [1, 2, 3, 4, 5, 6, 8])
      assert.equal((await callArgs(page, 'BatchDownloadFiles')).length, 0)

      await page.click('.link-item >> nth=1 >> .download-state-reveal')
      await page.waitForFunction(() => window.__fake.callsOf('RevealDownload').length === 1)
      assert.deepEqual(await callArgs(page, 'RevealDownload'), [[IMAGES[0], 2]])

      // 忽略: gone, and the same clipboard is not offered again.
      await bar.locator('button', { hasText: '忽略' }).click()
      await bar.waitFor({ state: 'detached' })
      await focusWindow(page)
      await page.waitForFunction(() => window.__fake.callsOf('ReadClipboardLinks').length >= 2)
      await settle(page, 200)
      assert.equal(await bar.count(), 0)
    },
  },

  {
    name: "the clipboard bar's 解析 parses the offered links; a newer clipboard replaces the offer",
    async run({ page, open }) {
      await open({ parse: work(), readClipboard: true, clipboard: [CLIPBOARD[0]] })
      await focusWindow(page)
      await page.locator('.clipboard-offer-text', { hasText: '剪贴板中有 1 个链接' }).waitFor()
      await page.evaluate((links) => window.__fake.setClipboard(links), CLIPBOARD)
      await focusWindow(page)
      await page.locator('.clipboard-offer-text', { hasText: '剪贴板中有 2 个链接' }).waitFor()
      await page.click('.clipboard-offer .btn-primary')
      await page.waitForSelector('.work-group')
      assert.equal(await page.inputValue('textarea.form-textarea'), CLIPBOARD.join('\n'))
      assert.equal(await page.locator('.clipboard-offer').count(), 0)
      await page.waitForFunction(() => window.__fake.callsOf('SendHttpRequest').length === 2, null, { timeout: 3000 })
      assert.deepEqual(await callArgs(page, 'SendHttpRequest'), CLIPBOARD.map((link) => [link]))
    },
  },

  {
    name: 'text dropped on the window is appended to the input; files are not',
    async run({ page, open }) {
      await open()
      await page.fill('textarea.form-textarea', 'https://v.douyin.com/a/')
      const drop = (selector, data) =>
        page.locator(selector).evaluate((el, entries) => {
          const transfer = new DataTransfer()
          for (const [type, value] of entries) transfer.setData(type, value)
          if (entries.length === 0) transfer.items.add(new File(['x'], 'clip.mp4', { type: 'video/mp4' }))
          const [over, dropped] = ['dragover', 'drop'].map(
            (type) => new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
          )
          el.dispatchEvent(over)
          el.dispatchEvent(dropped)
          return [over.defaultPrevented, dropped.defaultPrevented]
        }, Object.entries(data))
      // Each drop is taken from the web view: the text area's own would insert at the pointer, and
      // files would be opened.
      assert.deepEqual(await drop('.preview-panel', { 'text/plain': '看看 https://v.douyin.com/b/ 复制此链接' }), [true, true])
      assert.deepEqual(await drop('textarea.form-textarea', { 'text/uri-list': '#x\r\nhttps://v.douyin.com/c/' }), [true, true])
      assert.deepEqual(await drop('section.panel', {}), [true, true])
      assert.equal(
        await page.inputValue('textarea.form-textarea'),
        'https://v.douyin.com/a/\n看看 https://v.douyin.com/b/ 复制此链接\nhttps://v.douyin.com/c/',
      )
    },
  },

  {
    name: 'the settings dialog with its new choices fits the 1300 x 768 window and saves a choice at once',
    async run({ page, open, shot }) {
      await open({ folderPerWork: true })
      await showMenuItems(page)
      await page.click('.menu-item-btn >> nth=0')
      await page.waitForSelector('.modal-overlay')
      await settle(page)
      await shot('04-settings-choices')

      const dialog = await box(page, '.modal-container')
      assert.ok(dialog.y >= 24 && dialog.y + dialog.height <= 768 - 24, `dialog from ${dialog.y} to ${dialog.y + dialog.height}`)
      const groups = await page.locator('.modal-body .form-label').allTextContents()
      assert.deepEqual(groups, ['API 密钥', '文件命名', '已保存的文件', '保存位置', '读取剪贴板'])
      const checked = await page.locator('.modal-body input[type="radio"]:checked').evaluateAll((inputs) =>
        inputs.map((i) => i.parentElement.textContent.trim()),
      )
      assert.deepEqual(checked, ['序号 (download_001.mp4)', '跳过', '每个作品一个文件夹', '关闭'])
      // The options look as the naming's do.
      for (const property of ['font-size', 'gap']) {
        assert.equal(await style(page, '.choice-option', property), await style(page, '.naming-option', property))
      }

      await page.getByRole('radio', { name: '开启' }).click()
      await page.waitForFunction(() => window.__fake.callsOf('SetReadClipboard').length === 1)
      assert.deepEqual(await callArgs(page, 'SetReadClipboard'), [[true]])
      assert.equal(await page.evaluate(() => window.__fake.settings.readClipboard), true)
    },
  },

  {
    name: 'history entries show the work above the link on one line, cut with an ellipsis',
    async run({ page, open, shot }) {
      const title = '一个非常非常长的作品标题，长到一行放不下，需要在末尾用省略号截断 #日落 #旅行 #海边'
      await open({
        history: [
          { hash: 'a', url: 'https://v.douyin.com/iAbCdEf/', time: '2025-06-01 19:02:45' },
          { hash: 'b', url: 'https://www.xiaohongshu.com/explore/64f1a2b3c4d5', time: '2025-05-30 08:31:12' },
        ],
        historyWorks: [{ link: 'https://v.douyin.com/iAbCdEf/', platform: '抖音', author: '小狐狸 Fennex', title }],
      })
      await showMenuItems(page)
      await page.click('.menu-item-btn >> nth=1')
      await page.waitForSelector('.history-item')
      await settle(page)
      await shot('05-history-works')

      const entries = await page.locator('.history-item').evaluateAll((items) =>
        items.map((item) => {
          const name = item.querySelector('.history-item-work')
          const url = item.querySelector('.history-item-url').getBoundingClientRect()
          return name
            ? {
                text: name.textContent.trim(),
                above: name.getBoundingClientRect().bottom <= url.top,
                cut: name.scrollWidth > name.clientWidth,
                height: name.getBoundingClientRect().height,
              }
            : null
        }),
      )
      assert.equal(entries[1], null)
      assert.equal(entries[0].text, `抖音 · 小狐狸 Fennex · ${title}`)
      assert.equal(entries[0].above, true)
      assert.equal(entries[0].cut, true)
      assert.ok(entries[0].height < 25, `the work wraps: ${entries[0].height} px`)
      assert.equal(await style(page, '.history-item-work', 'text-overflow'), 'ellipsis')
    },
  },
)
