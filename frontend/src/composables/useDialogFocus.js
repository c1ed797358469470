import { getCurrentScope, nextTick, onScopeDispose, ref, watch } from 'vue'

const FOCUSABLE = [
  'button:not([disabled])',
  'input:not([disabled])',
  'textarea:not([disabled])',
  'select:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ')

// Keyboard handling of a modal dialog. Its overlay covers the page for the mouse but not for the
// keyboard, so while it is open: focus moves into it, Tab and Shift+Tab wrap around inside it,
// Escape closes it as its close button does, and on closing focus goes back to the element that
// had it before (the menu button that opened it). `dialog` is the template ref of the dialog box;
// isOpen is the dialog's shown flag and close its close operation.
export function useDialogFocus(isOpen, close) {
  const dialog = ref(null)
  let opener = null
  // Whether the user's last input while the dialog was open came from a pointer. A mouse user's
  // focus is not handed back: WebKitGTK then keeps it on that button so firmly that the next click
  // on a text field does not focus the field.
  let pointerUsed = false

  const focusables = () => (dialog.value ? [...dialog.value.querySelectorAll(FOCUSABLE)] : [])

  function onPointerDown() {
    pointerUsed = true
  }

  function onKeydown(event) {
    pointerUsed = false
    if (event.key === 'Escape') {
      // Escape during an input-method composition only cancels the composition.
      if (event.isComposing) return
      event.preventDefault()
      close()
      return
    }
    if (event.key !== 'Tab') return
    const items = focusables()
    if (items.length === 0) return
    const active = document.activeElement
    const inside = dialog.value.contains(active)
    const edge = event.shiftKey ? items[0] : items[items.length - 1]
    // At the last element (first, going back) or from outside, wrap instead of leaving.
    if (!inside || active === edge) {
      event.preventDefault()
      ;(event.shiftKey ? items[items.length - 1] : items[0]).focus()
    }
  }

  function release() {
    document.removeEventListener('keydown', onKeydown)
    document.removeEventListener('pointerdown', onPointerDown, true)
  }

  watch(isOpen, (open) => {
    if (open) {
      opener = document.activeElement
      pointerUsed = false
      document.addEventListener('keydown', onKeydown)
      document.addEventListener('pointerdown', onPointerDown, true)
      // The dialog's elements exist once it has rendered.
      nextTick(() => {
        if (isOpen.value) focusables()[0]?.focus()
      })
    } else {
      release()
      // Still before the render that closes the dialog, while the page looks as it did with it
      // open: the opener may be hidden once that render is done, and a hidden element cannot
      // take focus.
      const back = opener
      opener = null
      if (back?.isConnected && !pointerUsed) back.focus()
    }
  })
  // A page torn down with the dialog open must not leave its listener on the document.
  if (getCurrentScope()) onScopeDispose(release)

  return { dialog }
}
