import { computed, reactive, watch } from 'vue'

// The rows ticked for a batch, by list number. A click ticks or unticks one row; with Shift, every
// row from the row clicked last to this one takes this one's new state, across work groups (the
// numbers run on from one work to the next). A work's group box ticks all its rows, or unticks them
// when all were ticked. A new list (a parse replaces addressList) starts with none ticked.
export function useRowSelection({ addressList }) {
  const ticked = reactive(new Set())
  let anchor = 0

  watch(
    addressList,
    () => {
      ticked.clear()
      anchor = 0
    },
    { flush: 'sync' },
  )

  const rowCount = () => addressList.value?.length ?? 0
  const isTicked = (number) => ticked.has(number)

  function setRow(number, on) {
    if (on) ticked.add(number)
    else ticked.delete(number)
  }

  // `on` is the row's box state after the click; `extend` whether Shift was held.
  function tickRow(number, on, extend = false) {
    if (!Number.isInteger(number) || number < 1 || number > rowCount()) return
    if (extend && anchor >= 1 && anchor <= rowCount()) {
      const [from, to] = anchor < number ? [anchor, number] : [number, anchor]
      for (let row = from; row <= to; row++) setRow(row, on)
    } else {
      setRow(number, on)
    }
    anchor = number
  }

  const groupRows = (group) => Array.from({ length: group.count ?? 0 }, (_, i) => group.firstNumber + i)

  // { checked, indeterminate } for a work's box: checked when all its rows are, indeterminate when
  // only some.
  function groupState(group) {
    const rows = groupRows(group)
    const count = rows.filter((row) => ticked.has(row)).length
    return { checked: rows.length > 0 && count === rows.length, indeterminate: count > 0 && count < rows.length }
  }

  function tickGroup(group) {
    const on = !groupState(group).checked
    for (const row of groupRows(group)) setRow(row, on)
  }

  // The ticked list numbers in list order.
  const tickedNumbers = computed(() => [...ticked].sort((a, b) => a - b))
  const tickedCount = computed(() => ticked.size)

  return { isTicked, tickRow, groupState, tickGroup, tickedNumbers, tickedCount }
}
