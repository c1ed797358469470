// The links in a pasted text, such as the share texts the video apps put on the clipboard
// ("7.43 复制打开抖音，看看【小鱼的作品】夏日海边 https://v.douyin.com/AbC12/ 复制此链接").
// A link starts at http:// or https:// and runs over printable ASCII other than "'<>, so it ends
// at white space, at Chinese text and full-width punctuation, or at a quote or angle bracket.
const LINK_PATTERN = /https?:\/\/[\x21\x23-\x26\x28-\x3b\x3d\x3f-\x7e]+/gi

// Sentence punctuation after a link belongs to the sentence.
const TRAILING_PUNCTUATION = '.,;:!?'
const CLOSERS = { ')': '(', ']': '[' }

function count(text, char) {
  return text.split(char).length - 1
}

// Cuts what the sentence around a link added to its end: punctuation, and a closing bracket that
// opens nowhere inside the link ("(see https://b23.tv/x)").
function trimEnd(link) {
  let trimmed = link
  for (;;) {
    const last = trimmed.at(-1)
    const opener = CLOSERS[last]
    if (TRAILING_PUNCTUATION.includes(last)) trimmed = trimmed.slice(0, -1)
    else if (opener && count(trimmed, last) > count(trimmed, opener)) trimmed = trimmed.slice(0, -1)
    else return trimmed
  }
}

// The distinct links of the text in the order they first appear.
export function findLinks(text) {
  const links = []
  for (const [match] of String(text ?? '').matchAll(LINK_PATTERN)) {
    const link = trimEnd(match)
    // Only a scheme, or a scheme and punctuation, is no link.
    if (!/^https?:\/\/./i.test(link)) continue
    if (!links.includes(link)) links.push(link)
  }
  return links
}
