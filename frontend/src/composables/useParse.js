import { reactive, ref } from 'vue'
import { SendHttpRequest } from '../bridge/app.js'
import { findLinks } from '../find-links.js'
import { ignore } from './ignore.js'
import { workMedia } from './workMedia.js'

// The link text area, the parse call and what it gives: the work's card and its address list.
// clearPreview comes from the preview, which a new parse empties. workGroups is the list's
// division into works when several links were parsed at once (useManyLinks fills it); empty for
// the list of one parse.
export function useParse({ clearPreview }) {
  const linkInput = ref('')
  const isParsing = ref(false)
  const parseResult = ref(null)
  const addressList = ref([])
  const workGroups = ref([])
  // Every link sent to the service in this run, by any parse: what the clipboard need not offer.
  const parsedLinks = reactive(new Set())

  function noteParsed(text) {
    for (const link of findLinks(text)) parsedLinks.add(link)
  }

  // What every parse does first: the card, the list and the preview go.
  function clearResults() {
    parseResult.value = null
    addressList.value = []
    workGroups.value = []
    clearPreview()
  }

  async function parseLink() {
    if (linkInput.value === '') return
    if (isParsing.value) return
    isParsing.value = true
    clearResults()
    noteParsed(linkInput.value)
    try {
      const response = await SendHttpRequest(linkInput.value)
      if (response?.code === 200) {
        parseResult.value = response
        addressList.value = workMedia(response.data).map((media) => media.address)
      }
    } catch {
      // The back-end has already raised AppError for a failed parse; only the busy state is ours.
    } finally {
      isParsing.value = false
    }
  }

  // Puts a link in the text area and parses it, as if the user had typed it and pressed the button
  // (so a parse already running still wins).
  function parseLinkFrom(link) {
    linkInput.value = link
    return parseLink()
  }

  function copyAddress(address) {
    try {
      navigator.clipboard.writeText(address).catch(ignore)
    } catch {
      // No clipboard interface in this web view: copying is silently unavailable.
    }
  }

  return {
    linkInput,
    isParsing,
    parseResult,
    addressList,
    workGroups,
    parsedLinks,
    noteParsed,
    clearResults,
    parseLink,
    parseLinkFrom,
    copyAddress,
  }
}
