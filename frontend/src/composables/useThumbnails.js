import { thumbnailAddress } from '../thumbnail-address.js'

// At most this many thumbnails load at once: the web view would otherwise take every row it was
// shown in turn, and rows scrolled past would hold back those on screen.
export const MAX_THUMBNAIL_LOADS = 6

// The thumbnail benchmark compares the list with and without thumbnails in the same window: it
// switches them off by marking the document, and rows then keep their placeholder.
const thumbnailsSwitchedOff = () => document.documentElement.dataset.thumbnails === 'off'

// The rows' thumbnails from the loopback proxy on proxyPort. A row asks for its turn with
// queueLoad(start): start() runs once fewer than MAX_THUMBNAIL_LOADS are loading, and the row ends
// its load, or withdraws it while it still waits, with the release function it was given.
export function useThumbnails({ proxyPort, limit = MAX_THUMBNAIL_LOADS }) {
  // Loads waiting for their turn, in the order asked.
  const waiting = new Set()
  let loading = 0

  // '' while there is nothing to ask for (no address, or the port not yet known). The secret is
  // read afresh, as for the video address.
  function addressOf(link) {
    if (!link || !proxyPort.value || thumbnailsSwitchedOff()) return ''
    return thumbnailAddress(proxyPort.value, link, window.fennex?.proxyToken ?? '')
  }

  function startWaiting() {
    while (loading < limit && waiting.size > 0) {
      const [load] = waiting
      waiting.delete(load)
      load.running = true
      loading += 1
      load.start()
    }
  }

  function queueLoad(start) {
    const load = { start, running: false, released: false }
    waiting.add(load)
    startWaiting()
    return function release() {
      if (load.released) return
      load.released = true
      if (!load.running) {
        waiting.delete(load)
        return
      }
      loading -= 1
      startWaiting()
    }
  }

  return { addressOf, queueLoad }
}
