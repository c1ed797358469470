import { onBeforeUnmount, ref } from 'vue'

// One row's thumbnail while the row lives: its turn is asked of `thumbnails` (useThumbnails) when
// the row comes near the screen, withdrawn if the row leaves before it came, and the loaded
// picture stays. `link()` gives the address whose thumbnail the row shows ('' for none). The image
// element (bound to `image`) loses its source when the row goes, so the web view drops the load.
export function useRowThumbnail({ link, thumbnails }) {
  const image = ref(null)
  const source = ref('')
  const loaded = ref(false)
  const failed = ref(false)
  // Ends the load this row queued or runs; null when it has none.
  let release = null

  function endLoad() {
    release?.()
    release = null
  }

  function onNearScreen(near) {
    if (near && !source.value && !release) {
      const address = thumbnails.addressOf(link())
      if (!address) return
      release = thumbnails.queueLoad(() => {
        source.value = address
      })
    } else if (!near && !source.value) {
      // Scrolled away before its turn: another row's load goes first.
      endLoad()
    }
  }

  function onLoad() {
    loaded.value = true
    endLoad()
  }

  function onError() {
    failed.value = true
    endLoad()
  }

  onBeforeUnmount(() => {
    image.value?.removeAttribute('src')
    endLoad()
  })

  return { image, source, loaded, failed, onNearScreen, onLoad, onError }
}
