// A media address as one query value of a loopback proxy address. encodeURIComponent leaves
// exactly A-Z a-z 0-9 - _ . ! ~ * ' ( ) as they are and writes everything else as upper-case %XX of
// its UTF-8 bytes, so the proxy gets the address back whole, "&", "#", "+" and "%" included.
export function encodeLink(link) {
  try {
    return encodeURIComponent(link)
  } catch {
    // A lone UTF-16 surrogate has no UTF-8 form; send U+FFFD in its place instead of failing.
    return encodeURIComponent(link.replace(/[\uD800-\uDFFF]/g, (unit, at, all) => {
      const code = unit.charCodeAt(0)
      const pairedAfter = code <= 0xdbff && /[\uDC00-\uDFFF]/.test(all[at + 1] ?? '')
      const pairedBefore = code >= 0xdc00 && /[\uD800-\uDBFF]/.test(all[at - 1] ?? '')
      return pairedAfter || pairedBefore ? unit : '\uFFFD'
    }))
  }
}

// token is the run's proxy secret (lower-case hex); the proxy refuses a request without it.
export function videoProxyAddress(port, link, token = '') {
  return `http://localhost:${port}/videoProxy?link=${encodeLink(link)}&token=${encodeURIComponent(token)}`
}
