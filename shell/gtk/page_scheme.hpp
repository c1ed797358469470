#pragma once

#include <span>

#include <webkit2/webkit2.h>

#include "shell/page_files.hpp"

namespace fennex::shell::gtk {

// Serves the embedded page files as app://localhost/, a secure, CORS-enabled origin of its own.
void registerPageScheme(WebKitWebContext* context, std::span<const PageFile> files);

}  // namespace fennex::shell::gtk
