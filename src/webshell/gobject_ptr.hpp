#pragma once
// Ownership of GLib objects held beyond one function: a unique_ptr that drops its reference.
// Within a function the shell uses GLib's own g_autoptr and g_autofree.
#include <glib-object.h>

#include <memory>

namespace webshell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace webshell
