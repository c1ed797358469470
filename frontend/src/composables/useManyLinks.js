import { computed, ref } from 'vue'
import { SendHttpRequest } from '../bridge/app.js'
import { findLinks } from '../find-links.js'
import { workMedia } from './workMedia.js'

export const MAX_LINKS_PER_RUN = 50
// The service is asked for one work at a time, with this pause after each answer.
export const PAUSE_BETWEEN_LINKS_MS = 500
const TOO_MANY_LINKS_TEXT = '一次最多解析 50 个链接, 只解析了前 50 个'
const PARSE_FAILED_TEXT = '解析失败'

// A text holding two or more distinct links: each is parsed on its own, in order, and its work is
// appended to the one list as a group (a group line, then its rows), numbered on from the rows
// before it so that every row keeps its number and download state. A link that fails keeps a
// line with its reason and a retry. Any other text takes the one-link parse as it always did.
// The parse owner's state is shared: isParsing covers the whole run, so nothing else starts a
// parse meanwhile; the card (parseResult) shows the first work, or the work of the row last
// clicked.
export function useManyLinks({
  linkInput,
  isParsing,
  parseResult,
  addressList,
  workGroups,
  clearResults,
  noteParsed,
  parseLink,
  previewAddress,
  showToast,
}) {
  // The run's place ({ current, total }) for the parse button; null outside a run.
  const runProgress = ref(null)
  const stopRequested = ref(false)
  let nextGroupId = 1
  let wakeFromPause = null
  // The error the back-end raised during the call in flight: the reason a failed line shows.
  let callInFlight = false
  let errorDuringCall = ''

  // For the AppError listener; the notification itself is shown by its owner.
  function noteAppError(text) {
    if (callInFlight) errorDuringCall = String(text ?? '')
  }

  async function parseOne(link) {
    noteParsed(link)
    callInFlight = true
    errorDuringCall = ''
    try {
      const response = await SendHttpRequest(link)
      if (response?.code === 200) return { response }
    } catch {
      // The call itself failed: the reason is whatever the back-end said, if anything.
    } finally {
      callInFlight = false
    }
    return { reason: errorDuringCall || PARSE_FAILED_TEXT }
  }

  function appendWork(link, response) {
    const addresses = workMedia(response.data).map((media) => media.address)
    const firstNumber = addressList.value.length + 1
    // Appended in place: a new list would drop the download states of the rows already listed.
    addressList.value.push(...addresses)
    workGroups.value.push({ id: nextGroupId++, link, response, firstNumber, count: addresses.length })
    if (!parseResult.value) parseResult.value = response
  }

  function appendOutcome(link, { response, reason }) {
    if (response) appendWork(link, response)
    else workGroups.value.push({ id: nextGroupId++, link, failed: true, reason })
  }

  // Resolves after `ms`, or at once when the run is stopped.
  function pause(ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms)
      function done() {
        clearTimeout(timer)
        wakeFromPause = null
        resolve()
      }
      wakeFromPause = done
    })
  }

  async function parseLinks(links) {
    isParsing.value = true
    clearResults()
    stopRequested.value = false
    const taken = links.slice(0, MAX_LINKS_PER_RUN)
    if (links.length > taken.length) showToast({ type: 'error', title: '错误', message: TOO_MANY_LINKS_TEXT })
    try {
      for (const [index, link] of taken.entries()) {
        if (index > 0) {
          await pause(PAUSE_BETWEEN_LINKS_MS)
          if (stopRequested.value) break
        }
        runProgress.value = { current: index + 1, total: taken.length }
        appendOutcome(link, await parseOne(link))
        if (stopRequested.value) break
      }
    } finally {
      runProgress.value = null
      stopRequested.value = false
      isParsing.value = false
    }
  }

  // The parse button: several links run as above, one link or none parse the text as it is.
  function parseInput() {
    if (isParsing.value) return undefined
    const links = findLinks(linkInput.value)
    return links.length >= 2 ? parseLinks(links) : parseLink()
  }

  // Ends the run once the call in flight has answered.
  function stopParsing() {
    if (!runProgress.value) return
    stopRequested.value = true
    wakeFromPause?.()
  }

  // A failed link again; its work goes to the end of the list with the next free numbers.
  async function retryLink(group) {
    if (isParsing.value || !group.failed) return
    isParsing.value = true
    try {
      const outcome = await parseOne(group.link)
      const index = workGroups.value.findIndex((g) => g.id === group.id)
      // The list was replaced meanwhile: the answer belongs to no line any more.
      if (index < 0) return
      if (outcome.response) {
        workGroups.value.splice(index, 1)
        appendWork(group.link, outcome.response)
      } else {
        workGroups.value[index].reason = outcome.reason
      }
    } finally {
      isParsing.value = false
    }
  }

  // A row click previews the row and, in a list of works, shows the row's work on the card.
  function pickRow(group, address, kind) {
    if (group?.response) parseResult.value = group.response
    previewAddress(address, kind)
  }

  // The list as shown: groups with their rows, or, for the list of one parse, the rows alone. Each
  // row knows its kind from its work's lists, and the picture its thumbnail shows: its own, or for
  // a video its work's cover.
  const listSections = computed(() => {
    const rows = (firstNumber, count, data) => {
      const media = workMedia(data)
      return addressList.value.slice(firstNumber - 1, firstNumber - 1 + count).map((address, offset) => {
        const kind = media[offset]?.kind ?? ''
        const picture = kind === 'video' ? (data?.cover_url ?? '') : address
        return { address, number: firstNumber + offset, kind, picture }
      })
    }
    if (workGroups.value.length === 0) {
      return [{ key: 'rows', group: null, rows: rows(1, addressList.value.length, parseResult.value?.data) }]
    }
    return workGroups.value.map((group) => ({
      key: group.id,
      group,
      rows: group.failed ? [] : rows(group.firstNumber, group.count, group.response.data),
    }))
  })

  return { runProgress, stopRequested, listSections, noteAppError, parseInput, stopParsing, retryLink, pickRow }
}
