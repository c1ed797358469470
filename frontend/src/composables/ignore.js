// Failures of the back-end calls that use this are deliberately silent: the back-end reports what
// the user must read as AppError events, and the dialogs stay open when their follow-up never runs.
export const ignore = () => {}
