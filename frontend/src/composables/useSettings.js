import { computed, ref } from 'vue'
import {
  GetApikey,
  GetFileNaming,
  GetFolderPerWork,
  GetReadClipboard,
  GetSkipSaved,
  SetApikey,
  SetFileNaming,
  SetFolderPerWork,
  SetReadClipboard,
  SetSkipSaved,
} from '../bridge/app.js'
import { ignore } from './ignore.js'
import { useDialogFocus } from './useDialogFocus.js'

// How downloaded files are named: by row number (the default) or after the work.
export const FILE_NAMING_CHOICES = [
  { value: 'number', label: '序号 (download_001.mp4)' },
  { value: 'work', label: '作者_标题_序号' },
]
const FILE_NAMINGS = FILE_NAMING_CHOICES.map((choice) => choice.value)

// The on/off settings, each shown as two radio buttons like the naming; the first choice is the
// default.
export const SKIP_SAVED_CHOICES = [
  { value: true, label: '跳过' },
  { value: false, label: '再次下载' },
]
export const FOLDER_PER_WORK_CHOICES = [
  { value: false, label: '所选文件夹' },
  { value: true, label: '每个作品一个文件夹' },
]
export const READ_CLIPBOARD_CHOICES = [
  { value: false, label: '关闭' },
  { value: true, label: '开启' },
]

// One setting the back-end stores: shown at once when chosen and written the same moment; should
// the back-end refuse it, the choice goes back to what was saved. A read asked before the last
// choice may answer what was stored before it, and is left alone.
function storedChoice({ choices, read, write }) {
  const values = choices.map((choice) => choice.value)
  const saved = ref(values[0])
  let choicesMade = 0

  function load() {
    const madeBefore = choicesMade
    return read().then(
      (value) => {
        if (choicesMade === madeBefore && values.includes(value)) saved.value = value
        return saved.value
      },
      () => saved.value,
    )
  }

  function choose(value) {
    if (!values.includes(value) || value === saved.value) return
    const before = saved.value
    saved.value = value
    choicesMade += 1
    write(value).catch(() => {
      if (saved.value === value) saved.value = before
    })
  }

  // What radio buttons are bound to.
  const model = computed({ get: () => saved.value, set: choose })
  return { saved, model, load }
}

// The settings dialog: its API key field, the file naming choice and the on/off settings. Closing
// without saving keeps the typed key for the next opening; the key is only ever held in the field
// and handed to the back-end. Every other choice is saved the moment it changes, independent of the
// key's 确定.
export function useSettings() {
  const showSettings = ref(false)
  const apiKeyInput = ref('')
  const savedNaming = ref('number')
  // What the radio buttons are bound to: a choice made there is saved at once.
  const fileNaming = computed({ get: () => savedNaming.value, set: (naming) => chooseFileNaming(naming) })
  const skipSaved = storedChoice({ choices: SKIP_SAVED_CHOICES, read: GetSkipSaved, write: SetSkipSaved })
  const folderPerWork = storedChoice({ choices: FOLDER_PER_WORK_CHOICES, read: GetFolderPerWork, write: SetFolderPerWork })
  const readClipboard = storedChoice({ choices: READ_CLIPBOARD_CHOICES, read: GetReadClipboard, write: SetReadClipboard })
  const { dialog: settingsDialog } = useDialogFocus(showSettings, closeSettings)

  // At start and at each opening of the dialog. The answer is the clipboard setting as loaded.
  function loadChoices() {
    skipSaved.load()
    folderPerWork.load()
    return readClipboard.load()
  }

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
    loadChoices()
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
    skipSaved: skipSaved.model,
    folderPerWork: folderPerWork.model,
    readClipboard: readClipboard.model,
    settingsDialog,
    loadApiKey,
    loadFileNaming,
    loadChoices,
    openSettings,
    closeSettings,
    saveApiKey,
  }
}
