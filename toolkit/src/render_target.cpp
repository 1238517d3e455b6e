/*
 * Wraps a framebuffer object that renders into textures, with optional depth and stencil
 * renderbuffers. The usual path is create(), bind(), attach a texture made by one of the
 * create...Texture helpers, draw, then unbind(), which returns to the window's framebuffer and the
 * saved viewport. The attach calls act on whichever framebuffer is bound, so this target has to be
 * bound first. Colour textures are remembered by name for bindFace() and getColorTexture() but
 * stay the caller's to delete.
 */
#include "toolkit/render_target.h"

#include <cassert>

#include "toolkit/extensions.h"

namespace {

// The first matching flag wins, so depth16 beats depth24 if both are set. 0 tells create() to make
// no depth buffer.
GLenum depthFormat(int flags) {
    if (flags & RenderTarget::depth16) return GL_DEPTH_COMPONENT16;
    if (flags & RenderTarget::depth24) return GL_DEPTH_COMPONENT24;
    if (flags & RenderTarget::depth32) return GL_DEPTH_COMPONENT32;
    return 0;
}

// Follows the same first-match rule as depthFormat(), from the fewest bits upwards.
GLenum stencilFormat(int flags) {
    if (flags & RenderTarget::stencil1) return GL_STENCIL_INDEX1_EXT;
    if (flags & RenderTarget::stencil4) return GL_STENCIL_INDEX4_EXT;
    if (flags & RenderTarget::stencil8) return GL_STENCIL_INDEX8_EXT;
    if (flags & RenderTarget::stencil16) return GL_STENCIL_INDEX16_EXT;
    return 0;
}

// 0 stands for the window's own framebuffer.
GLuint currentFrameBuffer() {
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    return static_cast<GLuint>(bound);
}

// A range test is enough because the six face enums are consecutive.
bool isCubeFace(GLenum target) {
    return target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

// A bad index stops a debug build; with NDEBUG the result is false and the callers refuse the
// request.
bool validIndex(int index) {
    const bool ok = index >= 0 && index < RenderTarget::maxColorTextures;
    assert(ok && "colour attachment index 0..7");
    return ok;
}

// Magnification first, as the helpers always have.
void setFilters(GLenum target, int filter) {
    // Magnification has no mipmap modes, hence plain linear there. The texture helpers allocate
    // level 0 only, so a filterMipmap texture is incomplete until its other levels exist, for
    // instance through unbind(true, target). An unknown filter leaves the texture's parameters as
    // they were.
    GLint mag = 0, min = 0;
    switch (filter) {
        case RenderTarget::filterNearest: mag = min = GL_NEAREST; break;
        case RenderTarget::filterLinear: mag = min = GL_LINEAR; break;
        case RenderTarget::filterMipmap:
            mag = GL_LINEAR;
            min = GL_LINEAR_MIPMAP_LINEAR;
            break;
        default: return;
    }
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
}

// The new texture stays bound for the parameter and image calls that follow in each helper. The
// unpack alignment of 1 is context state and also outlasts the call.
GLuint newTexture(GLenum target) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return texture;
}

}  // namespace

// Makes no GL calls, so a target can be constructed before there is a context; create() needs one.
RenderTarget::RenderTarget(int width_, int height_, int flags_)
    : flags(flags_), width(width_), height(height_) {}

// Zero names are skipped, so a target that was never created calls no extension function.
// Otherwise the context must still be current.
RenderTarget::~RenderTarget() {
    if (depthBuffer) ext::glDeleteRenderbuffersEXT(1, &depthBuffer);
    if (stencilBuffer) ext::glDeleteRenderbuffersEXT(1, &stencilBuffer);
    if (frameBuffer) ext::glDeleteFramebuffersEXT(1, &frameBuffer);
}

GLuint RenderTarget::getColorTexture(int index) const {
    return validIndex(index) ? colorTextures[index] : 0;
}

// Works once per object: a second call is refused, since it would overwrite the names still in
// use. The extension pointers are called untested, so check isSupported() first.
bool RenderTarget::create() {
    if (width < 1 || height < 1 || frameBuffer != 0) return false;
    ext::glGenFramebuffersEXT(1, &frameBuffer);
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
    const GLenum depth = depthFormat(flags);
    const GLenum stencil = stencilFormat(flags);
    if (depth) {
        ext::glGenRenderbuffersEXT(1, &depthBuffer);
        ext::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depthBuffer);
        ext::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, depth, width, height);
        ext::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                          GL_RENDERBUFFER_EXT, depthBuffer);
    }
    if (stencil) {
        ext::glGenRenderbuffersEXT(1, &stencilBuffer);
        ext::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, stencilBuffer);
        ext::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, stencil, width, height);
        ext::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT,
                                          GL_RENDERBUFFER_EXT, stencilBuffer);
    }
    // A framebuffer without any image attached is incomplete, so false here can simply mean that
    // no colour texture is attached yet. The objects are kept either way, and isOk() can be asked
    // again after attaching.
    const GLenum status = ext::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    // Binds the window's framebuffer, not the one that was bound on entry.
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return status == GL_FRAMEBUFFER_COMPLETE_EXT;
}

// The status query looks at the bound framebuffer, so this one is bound for the moment and the
// previous one put back. The read buffer takes part in completeness and is therefore set before
// asking.
bool RenderTarget::isOk() const {
    if (frameBuffer == 0) return false;
    const GLuint previous = currentFrameBuffer();
    const bool rebind = previous != frameBuffer;
    if (rebind) {
        ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    }
    const GLenum status = ext::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (rebind) ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, previous);
    return status == GL_FRAMEBUFFER_COMPLETE_EXT;
}

// Reports only that create() has made a framebuffer, not that it is complete; that is isOk()'s
// job.
bool RenderTarget::bind() {
    if (frameBuffer == 0) return false;
    glFlush();
    // A second bind (bindFace after bind, say) would otherwise save the
    // target's own viewport over the caller's.
    if (!viewportSaved || currentFrameBuffer() != frameBuffer) {
        // With an 800x600 window and a 256x256 target, bind() followed by bindFace() still keeps
        // 800x600. If another framebuffer has become current meanwhile, its viewport is read
        // afresh.
        glGetIntegerv(GL_VIEWPORT, savedViewport);
        viewportSaved = true;
    }
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glViewport(0, 0, width, height);
    return true;
}

bool RenderTarget::bindFace(int face) {
    if (frameBuffer == 0 || face < 0 || face > 5) return false;
    // Attaching while another framebuffer is bound would hit that one (or be
    // refused for the window's), so bind ours first; bind() below then
    // keeps the caller's viewport.
    if (currentFrameBuffer() != frameBuffer && !bind()) return false;
    // Faces count in enum order +X, -X, +Y, -Y, +Z, -Z, so face 3 is -Y. Slot 0 must already hold
    // a cube map, recorded by attachColorTexture().
    ext::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                                   static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
                                   colorTextures[0], 0);
    return bind();
}

bool RenderTarget::unbind(bool generateMipmaps, GLenum target) {
    if (frameBuffer == 0) return false;
    glFlush();
    // Works on the texture bound to target on the active unit, not on the attachment, so the
    // caller must have the right one bound.
    if (generateMipmaps) ext::glGenerateMipmapEXT(target);
    ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // Always the viewport of the last bind, even on a second unbind: a caller
    // that changed the viewport in between gets the saved one back.
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    viewportSaved = false;
    return true;
}

// Refused arguments change nothing. On success the texture is also left bound on the active unit,
// and any earlier texture in the slot is replaced but not deleted.
bool RenderTarget::attachColorTexture(GLenum target, GLuint texture, int index) {
    if (frameBuffer == 0) return false;
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE_ARB && !isCubeFace(target))
        return false;
    if (!validIndex(index)) return false;
    colorTextures[index] = texture;
    // A face is not a binding point: its texture binds as the cube map.
    glBindTexture(isCubeFace(target) ? GL_TEXTURE_CUBE_MAP : target, texture);
    ext::glFramebufferTexture2DEXT(
        GL_FRAMEBUFFER_EXT, static_cast<GLenum>(GL_COLOR_ATTACHMENT0_EXT + index), target, texture, 0);
    return true;
}

// Selects one layer of a volume; filling a depth of 32 takes a call for each zOffset from 0 to 31.
// The offset is not checked here.
bool RenderTarget::attach3DTextureSlice(GLuint texture, int zOffset, int index) {
    if (frameBuffer == 0 || !validIndex(index)) return false;
    colorTextures[index] = texture;
    glBindTexture(GL_TEXTURE_3D, texture);
    ext::glFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT,
                                   static_cast<GLenum>(GL_COLOR_ATTACHMENT0_EXT + index), GL_TEXTURE_3D,
                                   texture, 0, zOffset);
    return true;
}

// Takes over the depth attachment point from a renderbuffer made by create(), which stays
// allocated until the destructor. The texture name is not recorded.
bool RenderTarget::attachDepthTexture(GLenum target, GLuint texture) {
    if (frameBuffer == 0) return false;
    ext::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, target, texture, 0);
    return true;
}

// Sized to the target but not attached to it. The null pixel pointer reserves storage with
// undefined contents, so clear or draw before sampling.
GLuint RenderTarget::createColorTexture(GLenum format, GLint internalFormat, GLint wrap, int filter) {
    const GLuint texture = newTexture(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    setFilters(GL_TEXTURE_2D, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    return texture;
}

// GL demands square cube faces, so a target of 256x128 gets 0 and no texture is generated.
GLuint RenderTarget::createCubemap(GLenum format, GLint internalFormat, GLint wrap, int filter) {
    if (width != height) return 0;
    const GLuint texture = newTexture(GL_TEXTURE_CUBE_MAP);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, wrap);
    for (int face = 0; face < 6; ++face)
        glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, internalFormat,
                     width, width, 0, format, GL_UNSIGNED_BYTE, nullptr);
    setFilters(GL_TEXTURE_CUBE_MAP, filter);
    return texture;
}

// Returns 0 for a non-square target or when the 3D upload function was not found. Depth is the
// number of slices.
GLuint RenderTarget::create3DTexture(int depth, GLenum format, GLint internalFormat, GLint wrap,
                                     int filter) {
    if (width != height || !ext::glTexImage3DEXT) return 0;
    const GLuint texture = newTexture(GL_TEXTURE_3D);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, wrap);
    ext::glTexImage3DEXT(GL_TEXTURE_3D, 0, static_cast<GLenum>(internalFormat), width, width, depth, 0,
                         format, GL_UNSIGNED_BYTE, nullptr);
    setFilters(GL_TEXTURE_3D, filter);
    return texture;
}

// Filter and wrap are fixed because rectangle textures allow neither mipmaps nor repeating. They
// are sampled in texels, not 0 to 1.
GLuint RenderTarget::createColorRectTexture(GLenum format, GLint internalFormat) {
    const GLuint texture = newTexture(GL_TEXTURE_RECTANGLE_ARB);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
    return texture;
}

bool RenderTarget::isSupported() { return isExtensionSupported("EXT_framebuffer_object"); }

// The driver's limit can be lower than maxColorTextures, the only bound the attach calls check.
int RenderTarget::maxColorAttachments() {
    GLint value = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &value);
    return value;
}

// Applies to the depth and stencil buffers; create() does not compare its size with it. Stays 0 if
// the query fails.
int RenderTarget::maxSize() {
    GLint value = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &value);
    return value;
}
