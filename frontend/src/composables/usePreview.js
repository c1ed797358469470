import { ref } from 'vue'
import { GetAvailablePort, ImageProxy, IsVideoLink } from '../bridge/app.js'
import { thumbnailAddress } from '../thumbnail-address.js'
import { videoProxyAddress } from '../video-proxy-address.js'
import { ignore } from './ignore.js'

// Rows of these kinds are pictures: their thumbnail is there to show while the picture is fetched.
const PICTURE_KINDS = new Set(['cover', 'image'])

// The preview column: a video plays through the loopback proxy on proxyPort, an image is shown
// from the data URL the back-end fetches for it.
export function usePreview() {
  const proxyPort = ref(0)
  const previewSource = ref('')
  const previewIsVideo = ref(false)

  // Bumped by every preview click and every parse: an answer carrying an older number belongs to a
  // preview the user has since replaced, and is dropped.
  let previewGeneration = 0

  function loadProxyPort() {
    GetAvailablePort().then((port) => {
      proxyPort.value = port
    }, ignore)
  }

  function clearPreview() {
    previewGeneration += 1
    previewSource.value = ''
    previewIsVideo.value = false
  }

  // kind is the row's (cover, image, video): a picture's row shows its thumbnail from the proxy at
  // once, scaled up, until the picture itself arrives.
  async function previewAddress(address, kind = '') {
    const generation = ++previewGeneration
    if (address && proxyPort.value && PICTURE_KINDS.has(kind)) {
      previewIsVideo.value = false
      previewSource.value = thumbnailAddress(proxyPort.value, address, window.fennex?.proxyToken ?? '')
    }
    const isVideo = (await IsVideoLink(address)) === true
    if (generation !== previewGeneration) return
    if (isVideo) {
      // The proxy answers only requests carrying the run's secret, which the shell's bridge
      // script provides; it is read afresh for every address.
      previewSource.value = videoProxyAddress(proxyPort.value, address, window.fennex?.proxyToken ?? '')
    } else {
      // The image element must never be handed the video's proxy address (the web view would
      // fetch the video as an image): a video gives way to the placeholder until the data
      // arrives. An image already showing (or the thumbnail shown at the click) stays until then.
      if (previewIsVideo.value) previewSource.value = ''
      ImageProxy(address).then((dataUrl) => {
        if (generation === previewGeneration) previewSource.value = dataUrl ?? ''
      }, ignore)
    }
    // Set at the probe's answer even for an image, so a playing video stops at once while the
    // image data is still on its way.
    previewIsVideo.value = isVideo
  }

  return { proxyPort, previewSource, previewIsVideo, loadProxyPort, clearPreview, previewAddress }
}
