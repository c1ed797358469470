import { ref } from 'vue'
import { ClearHistory, LoadHistory } from '../bridge/app.js'
import { ignore } from './ignore.js'
import { useDialogFocus } from './useDialogFocus.js'

// The history dialog. It opens only once the list has arrived; a picked entry is parsed through
// parseLinkFrom, which the parse owner provides.
export function useHistory({ parseLinkFrom }) {
  const showHistory = ref(false)
  const historyItems = ref(null)
  const { dialog: historyDialog } = useDialogFocus(showHistory, closeHistory)

  function openHistory() {
    LoadHistory().then((items) => {
      historyItems.value = items
      showHistory.value = true
    }, ignore)
  }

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
    openHistory,
    closeHistory,
    pickHistoryItem,
    clearHistoryList,
  }
}
