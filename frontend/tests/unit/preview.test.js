import { afterEach, describe, expect, it } from 'vitest'
import { FAKE_PROXY_TOKEN, mountPage, startParse, workResponse } from './support/fake-bridge.js'
import { videoProxyAddress } from '../../src/video-proxy-address.js'

const PORT = 41234
const IMAGE_A = 'https://img.example/a.jpg'
const IMAGE_B = 'https://img.example/b.jpg'
const VIDEO = 'https://video.example/v.mp4?sig=a&b=c'
const proxied = (link, token = FAKE_PROXY_TOKEN) =>
  `http://localhost:${PORT}/videoProxy?link=${encodeURIComponent(link)}&token=${token}`

let mounted
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
})

// A parsed work whose rows are IMAGE_A, IMAGE_B, VIDEO.
async function parsedPage() {
  const result = await mountPage({ port: PORT })
  mounted = result.wrapper
  await startParse(result.wrapper, 'https://v.example/1')
  await result.bridge.answer('SendHttpRequest', workResponse({ cover: IMAGE_A, images: [IMAGE_B], videos: [VIDEO] }))
  const rows = result.wrapper.findAll('.link-item')
  return { ...result, clickRow: (i) => rows[i].trigger('click') }
}

const media = (wrapper) => {
  const video = wrapper.find('.video-container video')
  const image = wrapper.find('.video-container img')
  if (video.exists()) return { kind: 'video', src: video.attributes('src'), element: video.element }
  if (image.exists()) return { kind: 'image', src: image.attributes('src'), element: image.element }
  return { kind: 'placeholder', text: wrapper.find('.video-placeholder-text').text() }
}

describe('videoProxyAddress', () => {
  const TOKEN = '00112233445566778899aabbccddeeff'

  it.each([
    ['https://a.example/v.mp4', 'https%3A%2F%2Fa.example%2Fv.mp4'],
    ['https://a.example/v?x=1&y=2#t', 'https%3A%2F%2Fa.example%2Fv%3Fx%3D1%26y%3D2%23t'],
    ['a+b%20c d', 'a%2Bb%2520c%20d'],
    ["-_.!~*'()AZaz09", "-_.!~*'()AZaz09"],
    ['/视频', '%2F%E8%A7%86%E9%A2%91'],
    ['x\uD800y', 'x%EF%BF%BDy'],
  ])('encodes %j for the proxy', (link, encoded) => {
    expect(videoProxyAddress(7000, link, TOKEN)).toBe(`http://localhost:7000/videoProxy?link=${encoded}&token=${TOKEN}`)
  })

  // The proxy reads the query as pairs: the link must come back whole, whatever it holds, and the
  // token must be a pair of its own after it.
  it.each([
    'https://v.example/p.mp4?sig=ab%2Bcd%3D%3D&x=1',
    'https://v.example/a+b.mp4?q=c+d&token=fake#t=0',
    '&token=0000&link=x',
  ])('keeps %j whole, with the token after it', (link) => {
    const query = new URL(videoProxyAddress(7000, link, TOKEN)).searchParams
    expect([...query]).toEqual([
      ['link', link],
      ['token', TOKEN],
    ])
  })
})

describe('previewAddress', () => {
  it('asks the probe first and changes nothing until it answers; a video plays from the proxy', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(2)
    expect(bridge.argsOf('IsVideoLink')).toEqual([[VIDEO]])
    expect(media(wrapper)).toEqual({ kind: 'placeholder', text: '选择链接开始预览' })

    await bridge.answer('IsVideoLink', true)
    expect(bridge.callsOf('ImageProxy')).toHaveLength(0)
    const video = wrapper.find('video')
    expect(video.attributes('src')).toBe(proxied(VIDEO))
    expect(video.attributes()).toMatchObject({
      controls: '',
      autoplay: '',
      disablepictureinpicture: '',
      controlslist: 'nodownload noplaybackrate nodimensions',
    })
  })

  it('for an image asks for its data URL and shows it when it arrives', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(0)
    await bridge.answer('IsVideoLink', false)
    expect(bridge.argsOf('ImageProxy')).toEqual([[IMAGE_A]])
    expect(media(wrapper).kind).toBe('placeholder')

    await bridge.answer('ImageProxy', 'data:image/png;base64,AAAA')
    expect(media(wrapper)).toMatchObject({ kind: 'image', src: 'data:image/png;base64,AAAA' })
    expect(wrapper.find('.video-container img').attributes('draggable')).toBe('false')
  })

  // The image element must never get the video's proxy address: the web view would fetch the
  // video as an image. A shown image, though, stays until the next one's data is there.
  it.each([
    ['a playing video gives way to the placeholder', 2, { kind: 'placeholder', text: '选择链接开始预览' }],
    ['a shown image stays', 0, { kind: 'image', src: 'data:image/png;base64,AAAA' }],
  ])('at the probe answer for an image, %s until its data arrives', async (_, before, waiting) => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(before)
    await bridge.answer('IsVideoLink', before === 2)
    if (before !== 2) await bridge.answer('ImageProxy', 'data:image/png;base64,AAAA')
    await clickRow(1)
    expect(media(wrapper).kind).toBe(before === 2 ? 'video' : 'image')

    await bridge.answer('IsVideoLink', false)
    expect(media(wrapper)).toMatchObject(waiting)
    await bridge.answer('ImageProxy', 'data:image/jpeg;base64,BBBB')
    expect(media(wrapper)).toMatchObject({ kind: 'image', src: 'data:image/jpeg;base64,BBBB' })
  })

  it('reads the proxy token from the bridge each time it builds a video address', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(2)
    await bridge.answer('IsVideoLink', true)
    expect(media(wrapper).src).toBe(proxied(VIDEO))

    window.fennex.proxyToken = 'ffeeddccbbaa99887766554433221100'
    await clickRow(2)
    await bridge.answer('IsVideoLink', true)
    expect(media(wrapper).src).toBe(proxied(VIDEO, 'ffeeddccbbaa99887766554433221100'))
  })

  it('keeps the same player when the playing video is clicked again', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(2)
    await bridge.answer('IsVideoLink', true)
    const player = media(wrapper).element
    await clickRow(2)
    await bridge.answer('IsVideoLink', true)
    expect(media(wrapper)).toMatchObject({ kind: 'video', src: proxied(VIDEO), element: player })
  })

  it.each([
    ['an image', IMAGE_A],
    ['a video', VIDEO],
  ])('returns to the placeholder when an image cannot be fetched, also after %s', async (_, before) => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(before === VIDEO ? 2 : 0)
    await bridge.answer('IsVideoLink', before === VIDEO)
    if (before !== VIDEO) await bridge.answer('ImageProxy', 'data:image/png;base64,AAAA')
    expect(media(wrapper).kind).not.toBe('placeholder')

    await clickRow(1)
    await bridge.answer('IsVideoLink', false)
    await bridge.answer('ImageProxy', '')
    expect(media(wrapper)).toEqual({ kind: 'placeholder', text: '选择链接开始预览' })
  })
})

describe('overlapping previews: only the latest click is applied', () => {
  it('drops an earlier probe answer that arrives last', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(0)
    await clickRow(2)
    const [first, second] = bridge.callsOf('IsVideoLink')
    await bridge.answerCall(second, true)
    await bridge.answerCall(first, false)
    expect(bridge.callsOf('ImageProxy')).toHaveLength(0)
    expect(media(wrapper)).toMatchObject({ kind: 'video', src: proxied(VIDEO) })
  })

  it('drops an earlier image whose data arrives after a later click', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(0)
    await bridge.answer('IsVideoLink', false)
    await clickRow(1)
    await bridge.answer('IsVideoLink', false)
    const [first, second] = bridge.callsOf('ImageProxy')
    await bridge.answerCall(second, 'data:image/png;base64,SECOND')
    await bridge.answerCall(first, 'data:image/png;base64,FIRST')
    expect(media(wrapper)).toMatchObject({ kind: 'image', src: 'data:image/png;base64,SECOND' })
  })
})

describe('a parse and the preview', () => {
  it('clears a playing video at once and ignores answers of previews started before it', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(2)
    await bridge.answer('IsVideoLink', true)
    await clickRow(0)

    await startParse(wrapper, 'https://v.example/2')
    expect(media(wrapper).kind).toBe('placeholder')

    await bridge.answer('IsVideoLink', false)
    expect(bridge.callsOf('ImageProxy')).toHaveLength(0)
    expect(media(wrapper).kind).toBe('placeholder')
  })
})
