#pragma once

#include <functional>
#include <memory>

#include <glib-object.h>

#include "base/unique_handle.hpp"

namespace fennex::shell::gtk {

// Runs work on the GTK main thread, from any thread.
inline void runOnMain(std::function<void()> work) {
  using Work = std::function<void()>;
  auto owned = std::make_unique<Work>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      // GLib hands the work back once it has run (or the source is removed): ours to free.
      [](gpointer data) { const std::unique_ptr<Work> finished(static_cast<Work*>(data)); });
}

// The shell's own owners of GLib handles (it does not share the platform layer's).
template <class T>
using GObjectPtr = base::UniqueHandle<T, g_object_unref>;
using GCharPtr = base::UniqueHandle<char, g_free>;

}  // namespace fennex::shell::gtk
