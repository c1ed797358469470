#include "platform/reveal.hpp"

#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "platform/linux/glib_handles.hpp"

namespace fennex::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

using BusConnection = glib::Object<GDBusConnection>;
using ErrorPtr = glib::Error;
using VariantPtr = glib::Variant;
using OwnedText = glib::Memory<gchar>;

// "file://" and the absolute path with every byte outside the URI path characters
// percent-escaped, so that blanks, quotes, '#', '%' and non-ASCII letters reach the file manager
// intact. Empty when the path cannot be converted.
std::string fileUri(const std::filesystem::path& absolute) {
  GError* rawError = nullptr;
  OwnedText uri(g_filename_to_uri(absolute.c_str(), nullptr, &rawError));
  ErrorPtr error(rawError);
  return uri ? std::string(uri.get()) : std::string();
}

// Asks the file manager over the session bus; false when none answered or it refused.
bool callFileManager(const char* method, const std::string& uri) {
  GError* rawError = nullptr;
  BusConnection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
  ErrorPtr busError(rawError);
  if (!bus) return false;

  const gchar* uris[] = {uri.c_str(), nullptr};
  rawError = nullptr;
  // The default time limit leaves a file manager started on demand time to come up.
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &rawError));
  ErrorPtr callError(rawError);
  return reply != nullptr;
}

void openWithDefaultHandler(const std::string& folderUri) {
  GError* rawError = nullptr;
  (void)g_app_info_launch_default_for_uri(folderUri.c_str(), nullptr, &rawError);
  ErrorPtr error(rawError);  // nothing more to try
}

}  // namespace

namespace detail {

void openFileManager(RevealKind kind, const std::filesystem::path& path) {
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed).lexically_normal();
  if (failed) return;
  const std::string uri = fileUri(absolute);
  if (uri.empty()) return;
  const bool selectFile = kind == RevealKind::selectFile;
  if (callFileManager(selectFile ? "ShowItems" : "ShowFolders", uri)) return;
  const std::string folderUri = selectFile ? fileUri(absolute.parent_path()) : uri;
  if (!folderUri.empty()) openWithDefaultHandler(folderUri);
}

}  // namespace detail

}  // namespace fennex::platform
