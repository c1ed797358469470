import { ref } from 'vue'
import { GetApikey, SetApikey } from '../bridge/app.js'
import { ignore } from './ignore.js'
import { useDialogFocus } from './useDialogFocus.js'

// The settings dialog and its API key field. Closing without saving keeps the typed text for the
// next opening; the key is only ever held in the field and handed to the back-end.
export function useSettings() {
  const showSettings = ref(false)
  const apiKeyInput = ref('')
  const { dialog: settingsDialog } = useDialogFocus(showSettings, closeSettings)

  function loadApiKey() {
    GetApikey().then((key) => {
      apiKeyInput.value = key ?? ''
    }, ignore)
  }

  function openSettings() {
    showSettings.value = true
  }

  function closeSettings() {
    showSettings.value = false
  }

  function saveApiKey() {
    SetApikey(apiKeyInput.value).then(() => {
      showSettings.value = false
    }, ignore)
  }

  return { showSettings, apiKeyInput, settingsDialog, loadApiKey, openSettings, closeSettings, saveApiKey }
}
