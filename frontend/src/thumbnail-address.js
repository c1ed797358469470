import { encodeLink } from './video-proxy-address.js'

// The loopback proxy's small picture of a media address (at most 160 px on its longer side). Like
// the video address it carries the address whole and the run's secret after it.
export function thumbnailAddress(port, link, token = '') {
  return `http://localhost:${port}/thumbnail?url=${encodeLink(link)}&token=${encodeURIComponent(token)}`
}
