#pragma once
// Extension loader: one process-wide table of entry points beyond OpenGL 1.1,
// filled once from the current context, and the extension queries.
//
// The pointers live in namespace ext and carry the entry point's own name
// (ext::glGenFramebuffersEXT). They cannot sit in the global namespace: the
// system GL headers declare some of these names as functions, and libGL
// exports symbols of the same names. A pointer is null when the context offers
// neither the extension or core version it is listed under nor any other that
// provides the same name (the OpenGL registry's list, in
// toolkit/src/gl_entry_providers.inc).
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

namespace ext {
#define PELAGIC_GL_GROUP(gate)
#define PELAGIC_GL_ENTRY(type, name, gate) extern type name;
#include "toolkit/gl_entry_points.inc"
#include "toolkit/glx_entry_points.inc"
#undef PELAGIC_GL_ENTRY
#undef PELAGIC_GL_GROUP

// glXQueryExtensionsString, resolved first; null until then or without GLX.
using QueryExtensionsStringProc = const char* (*)(Display* display, int screen);
extern QueryExtensionsStringProc glXQueryExtensionsString;
}  // namespace ext

// Set once initExtensions has run to its end; never cleared.
extern bool extensionsInitialized;

// Fills the table once; later calls return at once. Needs a current context.
void initExtensions();
// Resolves the GLX entry points (called by initExtensions only).
bool initGlxExtensions();

// Whether `name` is advertised in the GL or the GLX extension string. A name
// matches where an advertised name ends with it, so "EXT_framebuffer_object"
// finds GL_EXT_framebuffer_object.
bool isExtensionSupported(const char* name);
// Returns only when every name of `list` (separated by blanks, commas,
// semicolons or tabs) is supported; otherwise prints the first missing one
// on standard error and exits with status 1.
void requireExtensions(const char* list);

// The GL extension string (empty without a context).
const char* getGlExtensions();
// The GLX extension string of the current display and screen; never null.
const char* getGlxExtensions();

// Prints the graphics-card report to standard output.
void printGlInfo();
