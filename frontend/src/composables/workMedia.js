import { formatBytes } from './downloadState.js'

// What a row shows of its kind, named by the list of the work's answer its address came from.
export const KIND_TEXT = { cover: '封面', image: '图片', video: '视频' }

// A work's addresses in list order, each with its kind: the cover, the pictures, the videos. A list
// the service left out arrives as null and counts as empty; a missing cover is an empty address.
export function workMedia(data) {
  if (!data) return []
  return [
    { address: data.cover_url ?? '', kind: 'cover' },
    ...(data.image_urls ?? []).map((address) => ({ address, kind: 'image' })),
    ...(data.video_urls ?? []).map((address) => ({ address, kind: 'video' })),
  ]
}

// "图片 · 1.2 MB" once the size is known; the kind alone while it is not, or when the host gives
// none (-1).
export function kindAndSizeText(kind, size) {
  const kindText = KIND_TEXT[kind] ?? ''
  return Number.isFinite(size) && size >= 0 ? `${kindText} · ${formatBytes(size)}` : kindText
}
