// Stands in for the browser's IntersectionObserver, which jsdom lacks: the test says which
// elements have come near the list's visible part and which have left it.
import { flushPromises } from '@vue/test-utils'

export function installFakeIntersectionObserver() {
  const observers = []
  class FakeIntersectionObserver {
    constructor(callback, options) {
      this.callback = callback
      this.options = options
      this.targets = new Set()
      observers.push(this)
    }
    observe(element) {
      this.targets.add(element)
    }
    unobserve(element) {
      this.targets.delete(element)
    }
    disconnect() {
      this.targets.clear()
    }
  }
  const saved = window.IntersectionObserver
  window.IntersectionObserver = FakeIntersectionObserver

  return {
    observers,
    // Reports the elements as near (true) or gone (false) to the observers watching them.
    async report(elements, near) {
      for (const observer of observers) {
        const entries = elements.filter((e) => observer.targets.has(e)).map((target) => ({ target, isIntersecting: near }))
        if (entries.length) observer.callback(entries, observer)
      }
      await flushPromises()
    },
    restore() {
      window.IntersectionObserver = saved
    },
  }
}
