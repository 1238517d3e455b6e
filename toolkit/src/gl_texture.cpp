/*
 * Keeps a texture's filters, wrap modes and anisotropy beside its GL name and sends them only
 * while the texture is bound. Before create() the setters just store values, and create() sends
 * the whole set. Afterwards a change goes out at once if the object is bound, or is marked in
 * `pending` for the next bind(). The integer and float variants choose their formats in the
 * constructor.
 */
#include "toolkit/gl_texture.h"

#include <GL/glext.h>

#include <cassert>

#include "gl_texture_internal.h"
#include "toolkit/extensions.h"

namespace gl_texture_internal {
Calls calls = {glTexParameteri, glBindTexture};
}  // namespace gl_texture_internal

namespace {

using gl_texture_internal::calls;

void send(GLenum target, GLenum name, GLenum value) {
    calls.texParameteri(target, name, static_cast<GLint>(value));
}

// EXT_texture_integer: the signed format is the unsigned one plus 18.
GLenum intFormat(int components, int bits, bool isSigned) {
    GLenum unsignedFormat = 0;
    if (components == 4) {
        if (bits == 8) unsignedFormat = GL_RGBA8UI_EXT;
        if (bits == 16) unsignedFormat = GL_RGBA16UI_EXT;
        if (bits == 32) unsignedFormat = GL_RGBA32UI_EXT;
    } else if (components == 1) {
        if (bits == 8) unsignedFormat = GL_ALPHA8UI_EXT;
        if (bits == 16) unsignedFormat = GL_ALPHA16UI_EXT;
        if (bits == 32) unsignedFormat = GL_ALPHA32UI_EXT;
    }
    // Zero marks a combination without a format and must leave before the offset is added, or a
    // signed request would yield 18. Example: GL_RGBA8UI_EXT, 0x8D7C, becomes GL_RGBA8I_EXT,
    // 0x8D8E.
    if (unsignedFormat == 0) return 0;
    return isSigned ? unsignedFormat + 18 : unsignedFormat;
}

// The NV_float_buffer formats (not in every glext.h).
constexpr GLenum kFloatR16Nv = 0x8884;
constexpr GLenum kFloatR32Nv = 0x8885;
constexpr GLenum kFloatRgba16Nv = 0x888A;
constexpr GLenum kFloatRgba32Nv = 0x888B;

}  // namespace

GlTexture::GlTexture(int width_, int height_, GLenum target_)
    : target(target_), width(width_), height(height_) {
    // Rectangle textures refuse GL_REPEAT (GL_INVALID_ENUM).
    if (target == GL_TEXTURE_RECTANGLE_ARB) wrapS = wrapT = GL_CLAMP_TO_EDGE;
}

GlTexture::~GlTexture() {
    if (bound) unbind();
    if (id != 0 && target != 0) glDeleteTextures(1, &id);
}

bool GlTexture::create() {
    if (id != 0) return false;
    glGenTextures(1, &id);
    // GL has the texture bound from here on, but `bound` is not set: setters called after create()
    // are deferred until bind(), which is still needed.
    calls.bindTexture(target, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    sendWrap();
    send(target, GL_TEXTURE_MIN_FILTER, minFilter);
    send(target, GL_TEXTURE_MAG_FILTER, magFilter);
    sendAnisotropy();
    return true;
}

bool GlTexture::bind() {
    if (id == 0) return false;
    assert(!bound);
    if (bound) return false;
    bound = true;
    calls.bindTexture(target, id);
    // Texture parameters belong to whichever texture is bound at the target, so deferred changes
    // can go out only after the bind above.
    if (pending == 0) return true;
    if (pending & pendingMinFilter) send(target, GL_TEXTURE_MIN_FILTER, minFilter);
    if (pending & pendingMagFilter) send(target, GL_TEXTURE_MAG_FILTER, magFilter);
    if (pending & pendingWrap) sendWrap();
    if (pending & pendingAnisotropy) sendAnisotropy();
    pending = 0;
    return true;
}

bool GlTexture::unbind() {
    assert(bound);
    if (!bound) return false;
    calls.bindTexture(target, 0);
    bound = false;
    return true;
}

// Two different filters set in a row while unbound leave one bit and the last value, so bind()
// sends a single call for them.
bool GlTexture::setFilter(GLenum& stored, GLenum value, GLenum name, unsigned bit) {
    if (value == stored) return true;
    stored = value;
    if (id == 0) return true;
    if (bound)
        send(target, name, value);
    else
        pending |= bit;
    return true;
}

bool GlTexture::setMinFilter(GLenum filter) {
    return setFilter(minFilter, filter, GL_TEXTURE_MIN_FILTER, pendingMinFilter);
}

bool GlTexture::setMagFilter(GLenum filter) {
    return setFilter(magFilter, filter, GL_TEXTURE_MAG_FILTER, pendingMagFilter);
}

bool GlTexture::setAnisotropy(int value) {
    if (value == anisotropy) return true;
    anisotropy = value;
    if (id == 0) return true;
    if (bound)
        sendAnisotropy();
    else
        pending |= pendingAnisotropy;
    return true;
}

// Unlike the other setters this sends or defers even unchanged modes. A mode of 0 is skipped by
// sendWrap() and leaves the texture's present mode in place.
bool GlTexture::setWrap(GLenum s, GLenum t, GLenum r) {
    wrapS = s;
    wrapT = t;
    wrapR = r;
    if (id == 0) return true;
    if (bound)
        sendWrap();
    else
        pending |= pendingWrap;
    return true;
}

// False without a texture or when the entry point was not resolved. A texture that was unbound
// stays bound afterwards, so the caller has to unbind() it.
bool GlTexture::buildMipmaps() {
    if (id == 0 || !ext::glGenerateMipmapEXT) return false;
    // Binding again would trip bind()'s guard.
    if (!bound) bind();
    ext::glGenerateMipmapEXT(target);
    return true;
}

void GlTexture::sendWrap() const {
    if (wrapS) send(target, GL_TEXTURE_WRAP_S, wrapS);
    if (wrapT) send(target, GL_TEXTURE_WRAP_T, wrapT);
    if (wrapR) send(target, GL_TEXTURE_WRAP_R, wrapR);
}

void GlTexture::sendAnisotropy() const {
    // -1 stands for not set: nothing is sent and GL keeps its own value.
    if (anisotropy != -1) calls.texParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
}

int GlTexture::getMaxSize() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

GlIntTexture::GlIntTexture(int width_, int height_, int components_, int bits_, bool isSigned_,
                           GLenum target_)
    : GlTexture(width_, height_, target_), bits(bits_), components(components_), isSigned(isSigned_) {
    format = GL_RGBA_INTEGER_EXT;
    internalFormat = intFormat(components, bits, isSigned);
    // Integer textures cannot be filtered linearly; a linear filter would leave them incomplete.
    // No GL name exists yet, so the setters only store and create() sends the values.
    setMinFilter(GL_NEAREST);
    setMagFilter(GL_NEAREST);
}

GlFloatTexture::GlFloatTexture(int width_, int height_, int components_, int bits_, GLenum target_)
    : GlTexture(width_, height_, target_), bits(bits_), components(components_) {
    format = GL_RGBA_INTEGER_EXT;
    internalFormat = GL_RGBA8UI_EXT;
    if (components != 4 && components != 1) return;
    const bool rgba = components == 4;
    const bool half = bits == 16;
    format = rgba ? GL_RGBA : GL_ALPHA;
    const GLenum arb =
        rgba ? (half ? GL_RGBA16F_ARB : GL_RGBA32F_ARB) : (half ? GL_ALPHA16F_ARB : GL_ALPHA32F_ARB);
    // The query runs initExtensions(), so a context must be current during construction. With 1
    // component and 16 bits, ARB or ATI gives GL_ALPHA16F_ARB, and NV alone gives 0x8884.
    if (isExtensionSupported("GL_ARB_texture_float"))
        internalFormat = arb;
    else if (isExtensionSupported("GL_NV_float_buffer"))
        internalFormat =
            rgba ? (half ? kFloatRgba16Nv : kFloatRgba32Nv) : (half ? kFloatR16Nv : kFloatR32Nv);
    else if (isExtensionSupported("GL_ATI_texture_float"))
        internalFormat = arb;  // the ATI names of the same values
}
