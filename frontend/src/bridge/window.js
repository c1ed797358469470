// The window operations the shell offers the frameless window's title bar.
const shellWindow = () => window.fennex.window

export const minimiseWindow = () => shellWindow().minimise()
export const toggleMaximiseWindow = () => shellWindow().toggleMaximise()
export const isWindowMaximised = () => shellWindow().isMaximised()
export const quitApplication = () => shellWindow().quit()
