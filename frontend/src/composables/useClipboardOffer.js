import { computed, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { ReadClipboardLinks } from '../bridge/app.js'
import { findLinks } from '../find-links.js'
import { ignore } from './ignore.js'

// The links of a clipboard read worth offering: those no parse of this run has sent and the input
// does not hold, in the clipboard's order.
export function linksToOffer(read, { parsed, input }) {
  const typed = new Set(findLinks(input))
  return read.filter((link) => !parsed.has(link) && !typed.has(link))
}

// What a read is known by once ignored: its set of links, whatever their order.
const readKey = (links) => [...new Set(links)].sort().join('\n')

// The bar above the input offering the links found on the clipboard. With 读取剪贴板 on, the
// clipboard is read each time the window gains focus, and once at start when the page has focus
// then; the latest read is the one offered. 解析 puts the offered links in the input, one a line,
// and parses them as the parse button does; 忽略 hides the bar, and a read of the same links is not
// offered again in this run.
export function useClipboardOffer({ linkInput, parsedLinks, readClipboard, parseInput, readLinks = ReadClipboardLinks }) {
  const lastRead = ref(null)
  const ignored = new Set()
  let reads = 0

  function read() {
    const asked = ++reads
    readLinks().then((links) => {
      if (asked !== reads) return
      const list = Array.isArray(links) ? links.filter((link) => typeof link === 'string' && link !== '') : []
      lastRead.value = list.length > 0 && !ignored.has(readKey(list)) ? list : null
    }, ignore)
  }

  const offeredLinks = computed(() =>
    lastRead.value ? linksToOffer(lastRead.value, { parsed: parsedLinks, input: linkInput.value }) : [],
  )

  function onWindowFocus() {
    if (readClipboard.value === true) read()
  }

  // For the start: `on` is the setting as loaded.
  function readAtStart(on) {
    if (on === true && document.hasFocus()) read()
  }

  function acceptOffer() {
    const links = offeredLinks.value
    if (links.length === 0) return
    lastRead.value = null
    linkInput.value = links.join('\n')
    parseInput()
  }

  function ignoreOffer() {
    if (lastRead.value) ignored.add(readKey(lastRead.value))
    lastRead.value = null
  }

  // Turned off: what was offered goes too.
  watch(readClipboard, (on) => {
    if (on !== true) lastRead.value = null
  })
  onMounted(() => window.addEventListener('focus', onWindowFocus))
  onBeforeUnmount(() => window.removeEventListener('focus', onWindowFocus))

  return { offeredLinks, readAtStart, acceptOffer, ignoreOffer }
}
