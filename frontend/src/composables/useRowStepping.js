import { computed, shallowReactive, watch } from 'vue'

// The current row of the link list: the one last previewed, by a click or by the arrow keys on the
// preview panel, which step to the row before or after it across the work groups. The list scrolls
// the row stepped to into view. A new list (a parse replaces addressList) has no current row.
export function useRowStepping({ listSections, addressList, pickRow, listElement }) {
  let currentRow = 0
  // Holds the current row's number alone. Each row asks for its own number, so a change redraws the
  // row left and the row reached, not the list.
  const marked = shallowReactive(new Set())
  const isCurrentRow = (number) => marked.has(number)

  function markCurrent(number) {
    marked.delete(currentRow)
    currentRow = number
    if (number) marked.add(number)
  }

  watch(addressList, () => markCurrent(0), { flush: 'sync' })

  const rowsInOrder = computed(() =>
    listSections.value.flatMap((section) => section.rows.map((row) => ({ section, row }))),
  )

  function pickListRow(group, row) {
    markCurrent(row.number)
    pickRow(group, row.address, row.kind)
  }

  // With no current row, the next row is the first and there is no previous one; at either end the
  // step goes nowhere.
  function step(by) {
    const rows = rowsInOrder.value
    const at = rows.findIndex(({ row }) => row.number === currentRow)
    const next = at < 0 ? (by > 0 ? 0 : -1) : at + by
    if (next < 0 || next >= rows.length) return
    const { section, row } = rows[next]
    pickListRow(section.group, row)
    listElement.value?.querySelector(`[data-row="${row.number}"]`)?.scrollIntoView({ block: 'nearest' })
  }

  // Keydown on the preview panel. Keys pressed on the video itself are its player's (seeking), and
  // combinations with a modifier belong to the web view.
  function onPreviewKey(event) {
    const by = { ArrowLeft: -1, ArrowRight: 1 }[event.key]
    if (!by || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return
    if (event.target instanceof Element && event.target.closest('video')) return
    event.preventDefault()
    step(by)
  }

  return { isCurrentRow, pickListRow, onPreviewKey }
}
