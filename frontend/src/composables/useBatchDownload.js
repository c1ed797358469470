import { computed, ref } from 'vue'
import {
  BatchDownloadFiles,
  BatchDownloadSelected,
  CancelBatchDownload,
  CancelDownload,
  DownloadFile,
  RetryFailedDownloads,
  RevealDownload,
} from '../bridge/app.js'
import { ignore } from './ignore.js'

// The back-end's completion text for a batch; any other text is not a completion.
const BATCH_DONE_TEXT = '批量下载完成'
// The finished bar stays in view this long before the batch state resets.
const BATCH_RESET_DELAY_MS = 2000

// Downloads of the parsed addresses: one row's file, or the whole list as a batch whose progress
// and completion arrive as back-end events. `rows` (useDownloadRows) holds each row's own state;
// without it the page downloads as it always did, with no per-row state. `saved` (useSavedRows)
// marks the rows saved before, shown while a row has no download of its own.
export function useBatchDownload({ addressList, showToast, rows = null, saved = null }) {
  const isBatchRunning = ref(false)
  const batchProgress = ref(0)
  // The batch running now: whether the back-end reported its rows (so it is past the folder
  // dialog and can be cancelled) and whether it was cancelled.
  let batchRun = null
  const batchReported = ref(false)
  const batchCancelRequested = ref(false)
  // Resets a completion has scheduled and not yet run. A batch started meanwhile cancels them:
  // otherwise the old batch's reset would show the new one as finished while it still runs.
  const pendingResets = new Set()

  function cancelPendingResets() {
    for (const timer of pendingResets) clearTimeout(timer)
    pendingResets.clear()
  }

  // A batch call (the whole list, or a retry of failed rows) from its start to its return.
  async function runBatch(start) {
    cancelPendingResets()
    // The previous batch's bar would otherwise stay at its last value until this one reports.
    batchProgress.value = 0
    isBatchRunning.value = true
    const run = { cancelled: false, completed: false }
    batchRun = run
    batchReported.value = false
    batchCancelRequested.value = false
    rows?.claimBatch()
    try {
      await start()
    } catch {
      // Never rejected by the back-end; release the button all the same should it be.
    } finally {
      isBatchRunning.value = false
      // A cancelled batch sends no completion, whose delayed reset would hide the bar.
      if (run.cancelled && !run.completed) batchProgress.value = 0
      if (batchRun === run) {
        batchRun = null
        batchReported.value = false
        batchCancelRequested.value = false
      }
    }
  }

  async function downloadAll() {
    if (!addressList.value || addressList.value.length === 0) return
    await runBatch(() => BatchDownloadFiles([...addressList.value]))
  }

  // Only the ticked rows (1-based list numbers), each saved under its own number.
  async function downloadSelected(numbers) {
    if (!addressList.value || addressList.value.length === 0 || numbers.length === 0) return
    await runBatch(() => BatchDownloadSelected([...addressList.value], [...numbers]))
  }

  // Failed rows of the last batch again, into its folder: every failed one for an empty list.
  async function retryFailed(numbers = []) {
    if (isBatchRunning.value) return
    await runBatch(() => RetryFailedDownloads([...numbers]))
  }

  function downloadAddress(address, number) {
    rows?.claimSingle(number)
    DownloadFile(address, number).catch(ignore)
  }

  function cancelBatch() {
    if (!batchRun) return
    batchRun.cancelled = true
    batchCancelRequested.value = true
    CancelBatchDownload().catch(ignore)
  }

  function cancelRow(number) {
    rows?.markCancelRequested(number)
    CancelDownload(number).catch(ignore)
  }

  // A failed row again the way it was saved: a batch row into the batch's folder, a single row
  // through the save dialog once more.
  function retryRow(address, number) {
    const state = rows?.stateOf(number)
    if (state?.kind === 'batch') retryFailed([number])
    else downloadAddress(address, number)
  }

  function revealRow(address, number) {
    RevealDownload(address, number).catch(ignore)
  }

  // A row's state as the row shows it, or null while it has none; a failed batch row cannot be
  // retried while a batch runs.
  function rowView(number) {
    const view = rows?.viewOf(number)
    if (!view) return saved?.viewOf(number) ?? null
    return {
      ...view,
      cancelRequested: rows.stateOf(number).cancelRequested,
      retryDisabled: view.kind === 'batch' && isBatchRunning.value,
    }
  }

  // Listener for the DownloadProgress event.
  function onDownloadProgress(value) {
    if (value?.kind === 'batch' && batchRun) {
      batchReported.value = true
      if (value.state === 'cancelled') batchRun.cancelled = true
    }
    rows?.applyProgress(value)
  }

  // Shown while a batch runs once it has reported (it may still be at 0 %), as before otherwise.
  const showBatchProgress = computed(() => batchProgress.value > 0 || (isBatchRunning.value && batchReported.value))
  const canCancelBatch = computed(() => isBatchRunning.value && batchReported.value)
  const failedBatchCount = computed(() => rows?.failedBatchRows.value.length ?? 0)

  // Listener for the BatchDownloadComplete event.
  function onBatchDownloadComplete(text) {
    if (text !== BATCH_DONE_TEXT) return
    if (batchRun) batchRun.completed = true
    showToast({ type: 'success', title: '操作成功', message: '文件已成功下载' })
    const timer = setTimeout(() => {
      pendingResets.delete(timer)
      isBatchRunning.value = false
      batchProgress.value = 0
    }, BATCH_RESET_DELAY_MS)
    pendingResets.add(timer)
  }

  // Listener for the BatchDownloadProgress event.
  function onBatchDownloadProgress(percent) {
    // Math.round takes the nearest whole number, an exact half upwards (12.5 -> 13).
    const rounded = Math.round(Number(percent))
    if (Number.isFinite(rounded)) batchProgress.value = Math.min(100, Math.max(0, rounded))
  }

  return {
    isBatchRunning,
    batchProgress,
    showBatchProgress,
    canCancelBatch,
    batchCancelRequested,
    failedBatchCount,
    downloadAll,
    downloadSelected,
    retryFailed,
    downloadAddress,
    cancelBatch,
    cancelRow,
    retryRow,
    revealRow,
    rowView,
    onBatchDownloadComplete,
    onBatchDownloadProgress,
    onDownloadProgress,
  }
}
