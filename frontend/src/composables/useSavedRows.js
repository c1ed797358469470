import { onScopeDispose, reactive, watch } from 'vue'
import { GetSavedFiles } from '../bridge/app.js'
import { savedView } from './downloadState.js'

// While a run of several links fills the list, the record is asked at most this often: a 50-link
// paste asks a handful of times, not once per answer. A list that has settled (no parse running)
// is asked at once.
export const SAVED_ASK_QUIET_MS = 1000
export const SAVED_ASK_MAX_WAIT_MS = 5000

// Which rows of the list the record says were saved before, and where: asked of the back-end for
// the whole list whenever a parse has settled it. A row so marked shows "已保存" until a download of
// its own reports. A new list (a parse replaces addressList) forgets the marks, and an answer asked
// for an older list is dropped; of two answers for the same list, the later asked wins.
export function useSavedRows({ addressList, isParsing, getSavedFiles = GetSavedFiles }) {
  const paths = reactive(new Map())
  // Counts the lists replaced, so that an answer knows whether its list is still the one shown.
  let listGeneration = 0
  let lastAsked = 0
  let lastApplied = 0
  let quietTimer = null
  let maxWaitTimer = null

  function cancelPending() {
    clearTimeout(quietTimer)
    clearTimeout(maxWaitTimer)
    quietTimer = null
    maxWaitTimer = null
  }

  function ask() {
    cancelPending()
    const links = [...addressList.value]
    if (links.length === 0) return
    const asked = ++lastAsked
    const generation = listGeneration
    Promise.resolve(getSavedFiles(links)).then(
      (answer) => {
        if (generation !== listGeneration || asked < lastApplied || !Array.isArray(answer)) return
        lastApplied = asked
        paths.clear()
        answer.slice(0, links.length).forEach((path, index) => {
          if (typeof path === 'string' && path !== '') paths.set(index + 1, path)
        })
      },
      () => {},
    )
  }

  function schedule() {
    if (!isParsing.value) {
      ask()
      return
    }
    clearTimeout(quietTimer)
    quietTimer = setTimeout(ask, SAVED_ASK_QUIET_MS)
    maxWaitTimer ??= setTimeout(ask, SAVED_ASK_MAX_WAIT_MS)
  }

  // Synchronous, so no answer can slip in between a new list and the forgetting.
  watch(
    addressList,
    () => {
      listGeneration += 1
      paths.clear()
      cancelPending()
    },
    { flush: 'sync' },
  )
  // A new list given, or rows appended to it (a run of several links).
  watch(
    () => [addressList.value, addressList.value.length],
    ([, length]) => length > 0 && schedule(),
  )
  // The parse or run has ended: what waited is asked now.
  watch(isParsing, (parsing) => {
    if (!parsing && (quietTimer !== null || maxWaitTimer !== null)) ask()
  })
  onScopeDispose(cancelPending)

  const pathOf = (row) => paths.get(row)
  const viewOf = (row) => (paths.has(row) ? savedView() : null)

  return { pathOf, viewOf }
}
