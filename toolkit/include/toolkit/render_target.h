#pragma once
// One framebuffer object of EXT_framebuffer_object: an offscreen surface of a
// fixed size with up to eight colour attachments and optional depth and
// stencil renderbuffers.
//
// The target owns its framebuffer and the renderbuffers that create() makes.
// Attached textures stay the caller's, including those the helpers create.
#include <GL/gl.h>

class RenderTarget {
public:
    // Depth and stencil flags; of several flags of one kind the lowest wins.
    enum Flags {
        depth16 = 1,
        depth24 = 2,
        depth32 = 4,
        stencil1 = 16,
        stencil4 = 32,
        stencil8 = 64,
        stencil16 = 128,
    };

    // Filters of the texture helpers; any other value leaves GL's defaults.
    enum Filter {
        filterNearest = 0,
        filterLinear = 1,
        filterMipmap = 2,  // level 0 only until unbind(true, target)
    };

    static constexpr int maxColorTextures = 8;

    // Creates no GL object, so it may run before a context exists.
    RenderTarget(int width, int height, int flags);
    ~RenderTarget();

    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getFlags() const { return flags; }
    GLuint getFrameBuffer() const { return frameBuffer; }
    GLuint getDepthBuffer() const { return depthBuffer; }
    GLuint getStencilBuffer() const { return stencilBuffer; }
    // The texture recorded for colour attachment `index`; 0 outside 0..7.
    GLuint getColorTexture(int index) const;

    // Makes the framebuffer and renderbuffers and answers whether it is
    // complete; leaves the window's framebuffer bound. False, creating
    // nothing, for a size below 1 or when the target was created before.
    [[nodiscard]] bool create();
    // Completeness, leaving whatever framebuffer is bound bound.
    [[nodiscard]] bool isOk() const;

    // Makes the target current and its viewport the whole target, saving the
    // caller's viewport for unbind. Binding a target that is already bound
    // keeps the viewport saved first.
    bool bind();
    // Attaches face `face` (0..5, +X, -X, +Y, -Y, +Z, -Z) of the cube map
    // recorded for attachment 0 to attachment 0, then binds as bind() does.
    // The target need not be bound beforehand.
    bool bindFace(int face);
    // Back to the window's framebuffer and the saved viewport; with
    // `generateMipmaps`, first rebuilds the mipmaps of the texture bound to
    // `target` on the active unit.
    bool unbind(bool generateMipmaps, GLenum target);

    // Attaches to whichever framebuffer is bound: bind the target first.
    // `target` is GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE_ARB or a cube-map face.
    bool attachColorTexture(GLenum target, GLuint texture, int index);
    bool attach3DTextureSlice(GLuint texture, int zOffset, int index);
    bool attachDepthTexture(GLenum target, GLuint texture);

    // Empty textures of the target's size, of type GL_UNSIGNED_BYTE, left
    // bound with the unpack alignment at 1; 0 when refused. The caller owns
    // and deletes them.
    [[nodiscard]] GLuint createColorTexture(GLenum format, GLint internalFormat, GLint wrap, int filter);
    // Square targets only.
    [[nodiscard]] GLuint createCubemap(GLenum format, GLint internalFormat, GLint wrap, int filter);
    // Square targets only; `depth` slices.
    [[nodiscard]] GLuint create3DTexture(int depth, GLenum format, GLint internalFormat, GLint wrap,
                                         int filter);
    // Nearest filters, GL_CLAMP wrap.
    [[nodiscard]] GLuint createColorRectTexture(GLenum format, GLint internalFormat);

    static bool isSupported();
    static int maxColorAttachments();
    static int maxSize();

private:
    int flags;
    int width, height;
    GLuint frameBuffer = 0;
    GLuint colorTextures[maxColorTextures] = {};
    GLuint depthBuffer = 0, stencilBuffer = 0;
    GLint savedViewport[4] = {};
    bool viewportSaved = false;
};
