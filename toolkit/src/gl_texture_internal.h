#pragma once
// The GL 1.1 calls of GlTexture go through these pointers so that tests can
// watch which parameters are sent and when.
#include <GL/gl.h>

namespace gl_texture_internal {

struct Calls {
    void (*texParameteri)(GLenum target, GLenum name, GLint value);
    void (*bindTexture)(GLenum target, GLuint texture);
};

// Starts out as glTexParameteri and glBindTexture.
extern Calls calls;

}  // namespace gl_texture_internal
