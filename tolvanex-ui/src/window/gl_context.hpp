#pragma once
// What OpenGL code outside the toolkit glue asks of the toolkit about its contexts.

namespace tolvanex {

// The context current on this thread, as an opaque identity; null when none is.
const void* current_gl_context();

// True when the current context offers the extension.
bool gl_extension_supported(const char* extension);

// The address of an OpenGL function of the current context; null when it has none.
void* gl_function(const char* name);

}  // namespace tolvanex
