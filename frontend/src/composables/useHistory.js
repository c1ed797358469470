import { ref } from 'vue'
import { ClearHistory, LoadHistory, LoadHistoryWorks } from '../bridge/app.js'
import { ignore } from './ignore.js'
import { useDialogFocus } from './useDialogFocus.js'

// "platform · author · title" of a record's work, leaving out what it does not know; '' for none.
export function workName(work) {
  return [work?.platform, work?.author, work?.title].filter((name) => typeof name === 'string' && name !== '').join(' · ')
}

// The history dialog. It opens only once the list has arrived, with the work each link was where
// the record knows it (asked at the same time; without that answer the links show alone); a picked
// entry is parsed through parseLinkFrom, which the parse owner provides.
export function useHistory({ parseLinkFrom }) {
  const showHistory = ref(false)
  const historyItems = ref(null)
  const workNames = ref(new Map())
  const { dialog: historyDialog } = useDialogFocus(showHistory, closeHistory)

  function openHistory() {
    const works = LoadHistoryWorks().then(
      (list) => new Map((Array.isArray(list) ? list : []).map((work) => [work?.link, workName(work)])),
      () => new Map(),
    )
    Promise.all([LoadHistory(), works]).then(([items, names]) => {
      historyItems.value = items
      workNames.value = names
      showHistory.value = true
    }, ignore)
  }

  const workNameOf = (link) => workNames.value.get(link) ?? ''

  function closeHistory() {
    showHistory.value = false
  }

  function pickHistoryItem(link) {
    showHistory.value = false
    parseLinkFrom(link)
  }

  function clearHistoryList() {
    ClearHistory().then(() => {
      showHistory.value = false
      historyItems.value = []
    }, ignore)
  }

  return {
    showHistory,
    historyItems,
    historyDialog,
    workNameOf,
    openHistory,
    closeHistory,
    pickHistoryItem,
    clearHistoryList,
  }
}
