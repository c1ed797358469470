// Pure pieces of a row's download state: reading one DownloadProgress value into the row's state,
// the speed the page estimates from successive reports, and the texts the row shows.

// "skipped" is a batch row the back-end did not save because the file was saved before.
export const DOWNLOAD_STATES = ['waiting', 'running', 'done', 'failed', 'cancelled', 'skipped']
const FINAL_STATES = new Set(['done', 'failed', 'cancelled', 'skipped'])
// States whose file is on disk: the row's text then shows it in the file manager.
const REVEALABLE_STATES = new Set(['done', 'skipped', 'saved'])
const SAVED_TEXT = '已保存'

const UNITS = ['KB', 'MB', 'GB', 'TB']
// The speed follows the transfer with this time constant: long enough that the ten reports a
// second do not make the figure flicker, short enough that a stall shows within seconds.
export const SPEED_TIME_CONSTANT_MS = 2000

// 1023 -> "1023 B", 12.3 MiB -> "12.3 MB". One decimal from a kilobyte on; a value that would
// round to 1024.0 of a unit is shown in the next one.
export function formatBytes(bytes) {
  const value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0
  if (value < 1024) return `${Math.floor(value)} B`
  let scaled = value / 1024
  let unit = 0
  while (unit < UNITS.length - 1 && Number(scaled.toFixed(1)) >= 1024) {
    scaled /= 1024
    unit += 1
  }
  return `${scaled.toFixed(1)} ${UNITS[unit]}`
}

export function formatSpeed(bytesPerSecond) {
  return `${formatBytes(bytesPerSecond)}/s`
}

// Whole percent, rounded down so that 100 % means every byte has arrived.
export function downloadPercent(received, total) {
  if (!(total > 0)) return null
  return Math.min(100, Math.max(0, Math.floor((received * 100) / total)))
}

// The running row's line: "42% · 12.3 MB / 29.1 MB · 4.1 MB/s"; without a known size the bytes
// and the speed only. The speed is left out until two reports have given one.
export function runningText({ received, total, speed }) {
  const parts = []
  const percent = downloadPercent(received, total)
  if (percent === null) {
    parts.push(formatBytes(received))
  } else {
    parts.push(`${percent}%`, `${formatBytes(received)} / ${formatBytes(total)}`)
  }
  if (speed !== null && speed !== undefined) parts.push(formatSpeed(speed))
  return parts.join(' · ')
}

// One step of the speed estimate: `estimate` is the last one ({received, at, speed}, or null),
// `received` the bytes reported at time `at` (ms). The rate since the last report is blended in
// by how much time passed, so irregular reports weigh as they should. Fewer bytes than before
// means the transfer started over (a retry): the estimate starts over with it.
export function estimateSpeed(estimate, received, at, timeConstant = SPEED_TIME_CONSTANT_MS) {
  if (!estimate || received < estimate.received) return { received, at, speed: null }
  const elapsed = at - estimate.at
  // Reports in the same instant carry no rate; the next one measures from the older report.
  if (!(elapsed > 0)) return estimate
  const rate = ((received - estimate.received) * 1000) / elapsed
  const speed = estimate.speed === null ? rate : estimate.speed + (1 - Math.exp(-elapsed / timeConstant)) * (rate - estimate.speed)
  return { received, at, speed }
}

const byteCount = (value) => (Number.isFinite(value) && value >= 0 ? value : 0)

// The row's state after one DownloadProgress value arrived at time `now`, or the previous state
// when the value is not one the page understands. `previous` is the row's state or undefined.
export function reduceRowState(previous, event, now) {
  if (!event || !DOWNLOAD_STATES.includes(event.state)) return previous
  const { kind, state } = event
  const received = byteCount(event.received)
  const total = Number.isFinite(event.total) && event.total > 0 ? event.total : -1
  const sameDownload = previous && previous.kind === kind && !FINAL_STATES.has(previous.state)
  const estimate = state === 'running' ? estimateSpeed(sameDownload ? previous.estimate : null, received, now) : null
  return {
    kind,
    state,
    received,
    total,
    error: state === 'failed' ? String(event.error ?? '') : '',
    estimate,
    // A cancel asked for this download holds until the download ends.
    cancelRequested: Boolean(sameDownload && previous.cancelRequested && !FINAL_STATES.has(state)),
  }
}

// What the row shows for its state: the text, the bar (percent, or indeterminate without a known
// size) and which of its actions apply.
export function rowView(rowState) {
  if (!rowState) return null
  const { state, kind, received, total } = rowState
  const view = { state, kind, text: '', percent: null, indeterminate: false, revealable: REVEALABLE_STATES.has(state) }
  if (state === 'waiting') view.text = '等待中'
  else if (state === 'done') view.text = '已完成'
  else if (state === 'skipped') view.text = SAVED_TEXT
  else if (state === 'cancelled') view.text = '已取消'
  else if (state === 'failed') view.text = rowState.error
  else {
    view.text = runningText({ received, total, speed: rowState.estimate?.speed ?? null })
    view.percent = downloadPercent(received, total)
    view.indeterminate = view.percent === null
  }
  return view
}

// A row without a download of its own whose file the record says was saved before.
export function savedView() {
  return { state: 'saved', kind: 'saved', text: SAVED_TEXT, percent: null, indeterminate: false, revealable: true }
}
