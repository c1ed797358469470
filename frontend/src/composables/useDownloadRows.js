import { computed, reactive, watch } from 'vue'
import { reduceRowState, rowView } from './downloadState.js'

// Each row's download state, fed by the DownloadProgress events. The events name a row by its
// number only, so a report is applied only to the list that started its download: every new list
// (a parse replaces addressList) forgets the states and which downloads it owns, and reports of
// downloads the old list started are dropped from then on.
export function useDownloadRows({ addressList, now = () => Date.now() }) {
  const states = reactive(new Map())
  // Rows whose single download this list started, and whether the running or last batch is its.
  const singleOwned = new Set()
  let batchOwned = false

  // Synchronous, so no report can slip in between a new list and the forgetting.
  watch(
    addressList,
    () => {
      states.clear()
      singleOwned.clear()
      batchOwned = false
    },
    { flush: 'sync' },
  )

  function claimSingle(row) {
    singleOwned.add(row)
  }

  function claimBatch() {
    batchOwned = true
  }

  // Applies one DownloadProgress value; answers whether it belonged to this list.
  function applyProgress(value) {
    if (!value || typeof value !== 'object') return false
    const row = value.row
    if (!Number.isInteger(row) || row < 1 || row > (addressList.value?.length ?? 0)) return false
    if (value.kind === 'batch' ? !batchOwned : value.kind !== 'single' || !singleOwned.has(row)) return false
    const next = reduceRowState(states.get(row), value, now())
    if (!next) return false
    states.set(row, next)
    return true
  }

  function markCancelRequested(row) {
    const state = states.get(row)
    if (state) states.set(row, { ...state, cancelRequested: true })
  }

  const stateOf = (row) => states.get(row)
  const viewOf = (row) => rowView(states.get(row))

  // The rows the last batch left failed: what "retry the failed files" retries.
  const failedBatchRows = computed(() =>
    [...states]
      .filter(([, s]) => s.kind === 'batch' && s.state === 'failed')
      .map(([row]) => row)
      .sort((a, b) => a - b),
  )

  return { stateOf, viewOf, failedBatchRows, claimSingle, claimBatch, applyProgress, markCancelRequested }
}
