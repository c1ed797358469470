import { minimiseWindow, quitApplication, toggleMaximiseWindow } from '../bridge/window.js'

// The frameless window's title bar buttons, handed to the template as they are.
export function useWindowControls() {
  return { minimiseWindow, toggleMaximiseWindow, quitApplication }
}
