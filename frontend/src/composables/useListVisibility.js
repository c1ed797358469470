import { onBeforeUnmount, ref } from 'vue'

// Which parts of the link list are on screen or within one screen of it, from one
// IntersectionObserver on the list's scroll area (listElement) shared by every row: rows load their
// thumbnails and ask their sizes only then. observe(element, onChange) calls onChange(true) when the
// element comes near and onChange(false) when it leaves; it returns the function that stops it.
export function useListVisibility() {
  const listElement = ref(null)
  const listeners = new Map()
  let observer = null

  function sharedObserver() {
    if (!observer && typeof IntersectionObserver === 'function') {
      observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) listeners.get(entry.target)?.(entry.isIntersecting)
        },
        { root: listElement.value, rootMargin: '100% 0px' },
      )
    }
    return observer
  }

  function observe(element, onChange) {
    listeners.set(element, onChange)
    const shared = sharedObserver()
    // A web view without the interface shows every row as near rather than none.
    if (shared) shared.observe(element)
    else onChange(true)
    return () => {
      listeners.delete(element)
      shared?.unobserve(element)
    }
  }

  onBeforeUnmount(() => observer?.disconnect())

  return { listElement, observe }
}
