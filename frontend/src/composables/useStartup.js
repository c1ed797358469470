import { onMounted, ref } from 'vue'
import { IsReady } from '../bridge/app.js'
import { onEvent } from '../bridge/events.js'
import { ignore } from './ignore.js'

// What the page does once it is on screen, in this order: ask whether the service is ready, load
// the proxy port and the stored key through their owners' loaders, block the web view's context
// menu, run the further loaders given (later settings), and subscribe the given [event, listener]
// pairs in the order listed.
export function useStartup({ loadProxyPort, loadApiKey, loaders = [], listeners }) {
  const serviceReady = ref(false)

  onMounted(() => {
    IsReady().then((ready) => {
      serviceReady.value = ready === true
    }, ignore)
    loadProxyPort()
    document.addEventListener('contextmenu', (event) => event.preventDefault())
    loadApiKey()
    for (const load of loaders) load()
    for (const [event, listener] of listeners) onEvent(event, listener)
  })

  return { serviceReady }
}
