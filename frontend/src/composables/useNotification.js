import { ref } from 'vue'

const TOAST_DEFAULT_DURATION_MS = 3000

// The one toast at the top right. A new toast replaces the shown one in place and restarts the
// time from itself, so the older one's timer must never hide it.
export function useNotification() {
  const toastState = ref({ show: false, type: 'info', title: '', message: '', duration: 0 })
  let toastTimer = null

  function cancelTimer() {
    if (toastTimer !== null) {
      clearTimeout(toastTimer)
      toastTimer = null
    }
  }

  function showToast({ type, title, message, duration } = {}) {
    cancelTimer()
    toastState.value = {
      show: true,
      type: type || 'info',
      title,
      message,
      duration: duration || TOAST_DEFAULT_DURATION_MS,
    }
    if (toastState.value.duration > 0) {
      toastTimer = setTimeout(hideToast, toastState.value.duration)
    }
  }

  function hideToast() {
    toastState.value = { ...toastState.value, show: false }
    cancelTimer()
  }

  // Listeners for the back-end's AppError and AppSuccess events.
  function onAppError(text) {
    showToast({ type: 'error', title: '错误', message: text })
  }

  function onAppSuccess(text) {
    showToast({ type: 'success', title: '成功', message: text })
  }

  return { toastState, showToast, hideToast, onAppError, onAppSuccess }
}
