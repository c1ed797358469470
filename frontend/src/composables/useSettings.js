import { computed, ref } from 'vue'
import { GetApikey, GetFileNaming, SetApikey, SetFileNaming } from '../bridge/app.js'
import { ignore } from './ignore.js'
import { useDialogFocus } from './useDialogFocus.js'

// How downloaded files are named: by row number (the default) or after the work.
export const FILE_NAMING_CHOICES = [
  { value: 'number', label: '序号 (download_001.mp4)' },
  { value: 'work', label: '作者_标题_序号' },
]
const FILE_NAMINGS = FILE_NAMING_CHOICES.map((choice) => choice.value)

// The settings dialog: its API key field and the file naming choice. Closing without saving keeps
// the typed key for the next opening; the key is only ever held in the field and handed to the
// back-end. The naming is saved the moment it changes, independent of the key's 确定.
export function useSettings() {
  const showSettings = ref(false)
  const apiKeyInput = ref('')
  const savedNaming = ref('number')
  // What the radio buttons are bound to: a choice made there is saved at once.
  const fileNaming = computed({ get: () => savedNaming.value, set: (naming) => chooseFileNaming(naming) })
  const { dialog: settingsDialog } = useDialogFocus(showSettings, closeSettings)

  function loadApiKey() {
    GetApikey().then((key) => {
      apiKeyInput.value = key ?? ''
    }, ignore)
  }

  function loadFileNaming() {
    GetFileNaming().then((naming) => {
      if (FILE_NAMINGS.includes(naming)) savedNaming.value = naming
    }, ignore)
  }

  // Shown at once; should the back-end refuse it, the choice goes back to what was saved.
  function chooseFileNaming(naming) {
    if (!FILE_NAMINGS.includes(naming) || naming === savedNaming.value) return
    const before = savedNaming.value
    savedNaming.value = naming
    SetFileNaming(naming).catch(() => {
      if (savedNaming.value === naming) savedNaming.value = before
    })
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

  return {
    showSettings,
    apiKeyInput,
    fileNaming,
    settingsDialog,
    loadApiKey,
    loadFileNaming,
    openSettings,
    closeSettings,
    saveApiKey,
  }
}
