import { shallowReactive, watch } from 'vue'
import { GetMediaSize } from '../bridge/app.js'

// At most this many GetMediaSize calls run at once.
export const MAX_SIZE_CALLS = 4

// The size in bytes of each address a row on screen shows, asked of the back-end once per address
// for the whole run (-1 when the host gives none or the call fails). A row wants its address while
// it is on screen and stops wanting it when it leaves; only what is still wanted is asked. A new
// list (a parse replaces addressList) drops every address still waiting.
export function useMediaSizes({ addressList, getSize = GetMediaSize, limit = MAX_SIZE_CALLS }) {
  // Read by each row for its own address alone, so an answer redraws that row only.
  const sizes = shallowReactive(new Map())
  // Every address asked this run, answered or not: none is asked twice.
  const asked = new Set()
  // Addresses waiting for a call, in the order first wanted, with how many rows want each.
  const waiting = new Map()
  let calls = 0

  watch(addressList, () => waiting.clear(), { flush: 'sync' })

  const sizeOf = (address) => sizes.get(address)

  function want(address) {
    if (!address || asked.has(address)) return
    waiting.set(address, (waiting.get(address) ?? 0) + 1)
    askWaiting()
  }

  function unwant(address) {
    const rows = waiting.get(address)
    if (rows === undefined) return
    if (rows > 1) waiting.set(address, rows - 1)
    else waiting.delete(address)
  }

  function askWaiting() {
    while (calls < limit && waiting.size > 0) {
      const [address] = waiting.keys()
      waiting.delete(address)
      asked.add(address)
      calls += 1
      new Promise((resolve) => resolve(getSize(address)))
        .then(
          (size) => sizes.set(address, Number.isFinite(size) && size >= 0 ? size : -1),
          () => sizes.set(address, -1),
        )
        .finally(() => {
          calls -= 1
          askWaiting()
        })
    }
  }

  return { sizeOf, want, unwant }
}
