// Link rows and history entries are not buttons, yet keyboard users must reach and use them: a
// focused row takes Enter and Space as a click. A key pressed on one of the row's own buttons
// belongs to that button (the browser turns it into the button's click), so the row leaves it
// alone instead of acting a second time.
export function onRowKey(event, activate) {
  if (event.target !== event.currentTarget) return
  if (event.key !== 'Enter' && event.key !== ' ') return
  // Space would also scroll the list the row sits in.
  event.preventDefault()
  activate()
}
