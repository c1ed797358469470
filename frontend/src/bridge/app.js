// One stub per back-end operation the page calls. Each is a thin wrapper over the shell's
// window.fennex.call, looked up at call time so that the shell's script (or a test's fake) only
// has to exist by the first call. Every stub returns the bridge's promise unchanged: a rejection
// reason is the back-end's error text.

const call = (name, ...args) => window.fennex.call(name, ...args)

export const SendHttpRequest = (link) => call('SendHttpRequest', link)
export const IsReady = () => call('IsReady')
export const GetAvailablePort = () => call('GetAvailablePort')
export const GetApikey = () => call('GetApikey')
export const SetApikey = (key) => call('SetApikey', key)
export const LoadHistory = () => call('LoadHistory')
export const ClearHistory = () => call('ClearHistory')
export const IsVideoLink = (link) => call('IsVideoLink', link)
export const ImageProxy = (link) => call('ImageProxy', link)
export const GetMediaSize = (link) => call('GetMediaSize', link)
export const DownloadFile = (link, number) => call('DownloadFile', link, number)
export const BatchDownloadFiles = (links) => call('BatchDownloadFiles', links)
export const CancelBatchDownload = () => call('CancelBatchDownload')
export const CancelDownload = (number) => call('CancelDownload', number)
export const RetryFailedDownloads = (numbers) => call('RetryFailedDownloads', numbers)
export const RevealDownload = (link, number) => call('RevealDownload', link, number)
export const GetFileNaming = () => call('GetFileNaming')
export const SetFileNaming = (naming) => call('SetFileNaming', naming)
