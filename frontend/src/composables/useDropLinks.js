import { onBeforeUnmount, onMounted } from 'vue'

const TEXT_TYPES = ['text/plain', 'text/uri-list']

// The text a drop carries: its plain text, else its address list without the list's # comment
// lines. Files are not text: a drop of files gives ''.
export function droppedText(data) {
  if (!data) return ''
  const types = [...(data.types ?? [])]
  if (types.includes('Files')) return ''
  const plain = types.includes('text/plain') ? data.getData('text/plain') : ''
  if (plain.trim() !== '') return plain.trim()
  const list = types.includes('text/uri-list') ? data.getData('text/uri-list') : ''
  return list
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '' && !line.startsWith('#'))
    .join('\n')
    .trim()
}

// The input with dropped text added on a line of its own; no blank line before it.
export function appendDropped(input, text) {
  if (text === '') return input
  if (input === '') return text
  return input.endsWith('\n') ? input + text : `${input}\n${text}`
}

// Text or links dropped anywhere on the window go to the end of the input; files dropped are
// ignored (the web view would otherwise open them).
export function useDropLinks({ linkInput }) {
  function isFiles(event) {
    return [...(event.dataTransfer?.types ?? [])].includes('Files')
  }

  function onDragOver(event) {
    const types = [...(event.dataTransfer?.types ?? [])]
    if (isFiles(event)) {
      event.preventDefault()
      event.dataTransfer.dropEffect = 'none'
    } else if (types.some((type) => TEXT_TYPES.includes(type))) {
      event.preventDefault()
      event.dataTransfer.dropEffect = 'copy'
    }
  }

  // Taken from the text area too, whose own drop would put the text where the pointer is.
  function onDrop(event) {
    event.preventDefault()
    linkInput.value = appendDropped(linkInput.value, droppedText(event.dataTransfer))
  }

  onMounted(() => {
    window.addEventListener('dragover', onDragOver)
    window.addEventListener('drop', onDrop)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('dragover', onDragOver)
    window.removeEventListener('drop', onDrop)
  })
}
