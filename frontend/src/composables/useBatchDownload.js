import { ref } from 'vue'
import { BatchDownloadFiles, DownloadFile } from '../bridge/app.js'
import { ignore } from './ignore.js'

// The back-end's completion text for a batch; any other text is not a completion.
const BATCH_DONE_TEXT = '批量下载完成'
// The finished bar stays in view this long before the batch state resets.
const BATCH_RESET_DELAY_MS = 2000

// Downloads of the parsed addresses: one row's file, or the whole list as a batch whose progress
// and completion arrive as back-end events.
export function useBatchDownload({ addressList, showToast }) {
  const isBatchRunning = ref(false)
  const batchProgress = ref(0)
  // Resets a completion has scheduled and not yet run. A batch started meanwhile cancels them:
  // otherwise the old batch's reset would show the new one as finished while it still runs.
  const pendingResets = new Set()

  function cancelPendingResets() {
    for (const timer of pendingResets) clearTimeout(timer)
    pendingResets.clear()
  }

  async function downloadAll() {
    if (!addressList.value || addressList.value.length === 0) return
    cancelPendingResets()
    // The previous batch's bar would otherwise stay at its last value until this one reports.
    batchProgress.value = 0
    isBatchRunning.value = true
    try {
      await BatchDownloadFiles([...addressList.value])
    } catch {
      // Never rejected by the back-end; release the button all the same should it be.
    } finally {
      isBatchRunning.value = false
    }
  }

  function downloadAddress(address, number) {
    DownloadFile(address, number).catch(ignore)
  }

  // Listener for the BatchDownloadComplete event.
  function onBatchDownloadComplete(text) {
    if (text !== BATCH_DONE_TEXT) return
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
    downloadAll,
    downloadAddress,
    onBatchDownloadComplete,
    onBatchDownloadProgress,
  }
}
