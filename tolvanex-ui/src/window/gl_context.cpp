/*
 * Answers OpenGL context questions through GLFW, so that callers need not include GLFW themselves.
 */
#include "window/gl_context.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace tolvanex {

const void* current_gl_context() { return glfwGetCurrentContext(); }

// Turns GLFW's int result into a bool.
bool gl_extension_supported(const char* extension) { return glfwExtensionSupported(extension) == GLFW_TRUE; }

void* gl_function(const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); }

}  // namespace tolvanex
