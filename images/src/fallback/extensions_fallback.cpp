// TEMPORARY stand-in for the toolkit's extension loader; see the header.
#include "toolkit/extensions.h"

#include <GL/glx.h>

#include <cstring>

namespace ext {
// Null until initExtensions has run and found GL_ARB_texture_compression; a call through it before
// then would crash.
PFNGLCOMPRESSEDTEXIMAGE2DARBPROC glCompressedTexImage2DARB = nullptr;
}

bool isExtensionSupported(const char* name) {
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!all || !name || !*name) return false;
    const size_t n = std::strlen(name);
    // Only whole names count: GL_ARB_texture must not match inside GL_ARB_texture_compression, so
    // a hit needs the list's start or a space before it, and a space or the end after.
    for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += n) {
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

void initExtensions() {
    if (isExtensionSupported("GL_ARB_texture_compression")) {
        ext::glCompressedTexImage2DARB = reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DARBPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glCompressedTexImage2DARB")));
    }
}
