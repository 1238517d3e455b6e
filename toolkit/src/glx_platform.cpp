// GLX side of the extension loader: lookups through glXGetProcAddressARB and
// the server's GLX extension string for the display of the current context.
#include <GL/gl.h>
#include <GL/glx.h>

#include <cstring>

#include "extensions_internal.h"
#include "toolkit/extensions.h"

namespace extensions_internal {
namespace {

Proc glxGetProcAddress(const char* name) {
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}

const char* glxGlExtensions() { return reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)); }

const char* glxGlVersion() { return reinterpret_cast<const char*>(glGetString(GL_VERSION)); }

// The server string, not the client's: Xvfb lacks swap control that the
// client library advertises, and calling it there kills the connection.
const char* glxPlatformExtensions() {
    if (!ext::glXQueryExtensionsString) {
        Proc proc = glxGetProcAddress("glXQueryExtensionsString");
        std::memcpy(&ext::glXQueryExtensionsString, &proc, sizeof proc);
    }
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!ext::glXQueryExtensionsString || !display || !context) return nullptr;
    int screen = DefaultScreen(display);
    glXQueryContext(display, context, GLX_SCREEN, &screen);
    return ext::glXQueryExtensionsString(display, screen);
}

const Platform kGlx = {glxGetProcAddress, glxGlExtensions, glxGlVersion, glxPlatformExtensions};

}  // namespace

const Platform& glxPlatform() { return kGlx; }

}  // namespace extensions_internal
