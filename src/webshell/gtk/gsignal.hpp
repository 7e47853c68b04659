// Signal handlers as plain lambdas: G_CALLBACK is a macro and cannot take a lambda whose
// parameter list holds commas.
#pragma once

#include <glib-object.h>

namespace webshell {

template <class Fn>
GCallback to_callback(Fn fn) {
  return reinterpret_cast<GCallback>(fn);
}

}  // namespace webshell
