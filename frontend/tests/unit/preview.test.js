import { afterEach, describe, expect, it } from 'vitest'
import { FAKE_PROXY_TOKEN, mountPage, startParse, workResponse } from './support/fake-bridge.js'
import { thumbnailAddress } from '../../src/thumbnail-address.js'
import { videoProxyAddress } from '../../src/video-proxy-address.js'

const PORT = 41234
const IMAGE_A = 'https://img.example/a.jpg'
const IMAGE_B = 'https://img.example/b.jpg'
const VIDEO = 'https://video.example/v.mp4?sig=a&b=c'
// Listed as a video, yet the probe finds it is none.
const STILL = 'https://video.example/still'
const proxied = (link, token = FAKE_PROXY_TOKEN) =>
  `http://localhost:${PORT}/videoProxy?link=${encodeURIComponent(link)}&token=${token}`
const thumbnail = (link) => `http://localhost:${PORT}/thumbnail?url=${encodeURIComponent(link)}&token=${FAKE_PROXY_TOKEN}`

let mounted
afterEach(() => {
  mounted?.unmount()
  mounted = undefined
})

// A parsed work whose rows are IMAGE_A (its cover), IMAGE_B (a picture), VIDEO and STILL (videos).
async function parsedPage() {
  const result = await mountPage({ port: PORT })
  mounted = result.wrapper
  await startParse(result.wrapper, 'https://v.example/1')
  await result.bridge.answer('SendHttpRequest', workResponse({ cover: IMAGE_A, images: [IMAGE_B], videos: [VIDEO, STILL] }))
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
// The same, as one line: "image <src>", "video <src>" or "placeholder".
const showing = (wrapper) => {
  const { kind, src } = media(wrapper)
  return kind === 'placeholder' ? kind : `${kind} ${src}`
}

describe('proxy addresses', () => {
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
  // token must be a pair of its own after it; the thumbnail's address carries it the same way.
  it.each([
    ['https://v.example/p.mp4?sig=ab%2Bcd%3D%3D&x=1', '/videoProxy', videoProxyAddress, 'link'],
    ['https://v.example/a+b.mp4?q=c+d&token=fake#t=0', '/videoProxy', videoProxyAddress, 'link'],
    ['&token=0000&link=x', '/videoProxy', videoProxyAddress, 'link'],
    ['https://p.example/a+b.webp?q=c+d&token=fake#t', '/thumbnail', thumbnailAddress, 'url'],
    ['&token=0000&url=x', '/thumbnail', thumbnailAddress, 'url'],
  ])('keeps %j whole, with the token after it, in %s', (link, path, address, name) => {
    const url = new URL(address(7000, link, TOKEN))
    expect(`${url.host}${url.pathname}`).toBe(`localhost:7000${path}`)
    expect([...url.searchParams]).toEqual([
      [name, link],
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

  it('for a picture row shows its thumbnail at the click, then its data URL when it arrives', async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(0)
    expect(showing(wrapper)).toBe(`image ${thumbnail(IMAGE_A)}`)
    expect(wrapper.find('.video-container img').attributes('draggable')).toBe('false')

    await bridge.answer('IsVideoLink', false)
    expect(bridge.argsOf('ImageProxy')).toEqual([[IMAGE_A]])
    expect(showing(wrapper)).toBe(`image ${thumbnail(IMAGE_A)}`)
    await bridge.answer('ImageProxy', 'data:image/png;base64,AAAA')
    expect(showing(wrapper)).toBe('image data:image/png;base64,AAAA')
  })

  // What shows from the click on a row to its data: a picture row's thumbnail at once; a row listed
  // as a video waits for the probe as before. The image element must never get the video's proxy
  // address (the web view would fetch the video as an image), so a playing video gives way to the
  // placeholder there; a shown image stays.
  const PLAYING = `video ${proxied(VIDEO)}`
  const SHOWN = 'image data:image/png;base64,AAAA'
  it.each([
    ['a picture row after a video', 2, 1, `image ${thumbnail(IMAGE_B)}`, `image ${thumbnail(IMAGE_B)}`],
    ['a picture row after an image', 0, 1, `image ${thumbnail(IMAGE_B)}`, `image ${thumbnail(IMAGE_B)}`],
    ['a video row that is a picture, after a video', 2, 3, PLAYING, 'placeholder'],
    ['a video row that is a picture, after an image', 0, 3, SHOWN, SHOWN],
  ])('%s', async (_, before, clicked, atClick, atProbe) => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(before)
    await bridge.answer('IsVideoLink', before === 2)
    if (before !== 2) await bridge.answer('ImageProxy', 'data:image/png;base64,AAAA')
    await clickRow(clicked)
    expect(showing(wrapper)).toBe(atClick)

    await bridge.answer('IsVideoLink', false)
    expect(showing(wrapper)).toBe(atProbe)
    await bridge.answer('ImageProxy', 'data:image/jpeg;base64,BBBB')
    expect(showing(wrapper)).toBe('image data:image/jpeg;base64,BBBB')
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

  it("keeps a later picture's thumbnail when the earlier click's probe answers last", async () => {
    const { bridge, wrapper, clickRow } = await parsedPage()
    await clickRow(0)
    await clickRow(1)
    expect(showing(wrapper)).toBe(`image ${thumbnail(IMAGE_B)}`)
    const [first, second] = bridge.callsOf('IsVideoLink')
    await bridge.answerCall(first, false)
    expect(bridge.callsOf('ImageProxy')).toHaveLength(0)
    expect(showing(wrapper)).toBe(`image ${thumbnail(IMAGE_B)}`)
    await bridge.answerCall(second, false)
    expect(bridge.argsOf('ImageProxy')).toEqual([[IMAGE_B]])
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
