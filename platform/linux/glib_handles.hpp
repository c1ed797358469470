// Owners of GLib and GIO handles for the platform layer and its test doubles.
#pragma once

#include <glib-object.h>

#include "base/unique_handle.hpp"

namespace fennex::platform::glib {

template <class T>
using Object = base::UniqueHandle<T, g_object_unref>;
using Error = base::UniqueHandle<GError, g_error_free>;
using Variant = base::UniqueHandle<GVariant, g_variant_unref>;
// Memory from g_malloc: strings GLib hands over, converted text.
template <class T = gchar>
using Memory = base::UniqueHandle<T, g_free>;

}  // namespace fennex::platform::glib
