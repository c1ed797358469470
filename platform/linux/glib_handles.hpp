// Deleters that let std::unique_ptr own GLib and GIO objects.
#pragma once

#include <gio/gio.h>

namespace fennex::platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};

}  // namespace fennex::platform::glib
