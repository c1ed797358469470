/*
 * Builds the table that ties the names used in calls to member functions of App. Each entry pairs
 * a text name with a method pointer, and all of them are made from the same app reference. The
 * text is what a caller has to match, so renaming a method in C++ alone leaves the callable name
 * as it was.
 */
#include "app/operations.hpp"

namespace fennex {

OperationTable operationsOf(App& app) {
  // A public method of App becomes callable by name only through an entry here, so a new operation
  // needs its own line. The compiler checks that the method exists but not that the text agrees
  // with it; here the two are spelled alike throughout.
  return {
      operation("SendHttpRequest", app, &App::SendHttpRequest),
      operation("IsReady", app, &App::IsReady),
      operation("SetApikey", app, &App::SetApikey),
      operation("GetApikey", app, &App::GetApikey),
      operation("SaveHistory", app, &App::SaveHistory),
      operation("LoadHistory", app, &App::LoadHistory),
      operation("ClearHistory", app, &App::ClearHistory),
      operation("IsVideoLink", app, &App::IsVideoLink),
      operation("ImageProxy", app, &App::ImageProxy),
      operation("GetAvailablePort", app, &App::GetAvailablePort),
      operation("GetMediaSize", app, &App::GetMediaSize),
      operation("DownloadFile", app, &App::DownloadFile),
      operation("BatchDownloadFiles", app, &App::BatchDownloadFiles),
      operation("CancelBatchDownload", app, &App::CancelBatchDownload),
      operation("CancelDownload", app, &App::CancelDownload),
      operation("RetryFailedDownloads", app, &App::RetryFailedDownloads),
      operation("RevealDownload", app, &App::RevealDownload),
      operation("SetFileNaming", app, &App::SetFileNaming),
      operation("GetFileNaming", app, &App::GetFileNaming),
      // Saving only what was not saved before.
      operation("BatchDownloadSelected", app, &App::BatchDownloadSelected),
      operation("GetSavedFiles", app, &App::GetSavedFiles),
      operation("SetSkipSaved", app, &App::SetSkipSaved),
      operation("GetSkipSaved", app, &App::GetSkipSaved),
      operation("SetFolderPerWork", app, &App::SetFolderPerWork),
      operation("GetFolderPerWork", app, &App::GetFolderPerWork),
      operation("SetReadClipboard", app, &App::SetReadClipboard),
      operation("GetReadClipboard", app, &App::GetReadClipboard),
      operation("LoadHistoryWorks", app, &App::LoadHistoryWorks),
      operation("ReadClipboardLinks", app, &App::ReadClipboardLinks),
  };
}

}  // namespace fennex
