// Back-end events reach the page through the shell's window.fennex.on; the listener gets the
// event's one value. Returns the unsubscribe function.
export const onEvent = (name, listener) => window.fennex.on(name, listener)
