#pragma once
// One texture object with the sampling state meant for it. Changes made while
// the wrapper does not have the texture bound are kept and sent at the next
// bind(); no setter binds the texture by itself.
#include <GL/gl.h>

class GlTexture {
public:
    // Changes waiting for the next bind().
    enum Pending {
        pendingMinFilter = 1,
        pendingMagFilter = 2,
        pendingWrap = 4,
        pendingAnisotropy = 8,
    };

    // `target` is the binding point of every GL call of the object. Wrap
    // modes start as GL_REPEAT, or GL_CLAMP_TO_EDGE for a rectangle texture.
    GlTexture(int width, int height, GLenum target = GL_TEXTURE_2D);
    ~GlTexture();

    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;

    // Makes the texture object and sends the stored state. The texture is
    // left bound in GL but not marked bound; no storage is specified. False
    // when the object exists already.
    bool create();
    // False without a texture object, or when already bound.
    bool bind();
    // False when not bound.
    bool unbind();

    bool setMinFilter(GLenum filter);
    bool setMagFilter(GLenum filter);
    // -1 for none: nothing is sent then.
    bool setAnisotropy(int value);
    // 0 leaves a coordinate's wrap mode to GL.
    bool setWrap(GLenum s, GLenum t, GLenum r);
    // Binds the texture (it stays bound) and rebuilds its mipmaps.
    bool buildMipmaps();

    static int getMaxSize();

    GLuint getId() const { return id; }
    GLenum getTarget() const { return target; }
    GLenum getFormat() const { return format; }
    GLenum getInternalFormat() const { return internalFormat; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    GLenum getMinFilter() const { return minFilter; }
    GLenum getMagFilter() const { return magFilter; }
    int getAnisotropy() const { return anisotropy; }
    bool isBound() const { return bound; }
    unsigned getPending() const { return pending; }

protected:
    GLuint id = 0;
    GLenum target;
    GLenum format = 0;
    GLenum internalFormat = 0;
    int width, height;

private:
    bool setFilter(GLenum& stored, GLenum value, GLenum name, unsigned bit);
    void sendWrap() const;
    void sendAnisotropy() const;

    GLenum minFilter = GL_NEAREST;
    GLenum magFilter = GL_NEAREST;
    GLenum wrapS = GL_REPEAT;
    GLenum wrapT = GL_REPEAT;
    GLenum wrapR = 0;
    int anisotropy = -1;
    bool bound = false;
    unsigned pending = 0;
};

// Integer texels (EXT_texture_integer): 4 or 1 components of 8, 16 or 32
// bits. Other combinations have no format: the internal format is 0.
class GlIntTexture : public GlTexture {
public:
    GlIntTexture(int width, int height, int components, int bits, bool isSigned,
                 GLenum target = GL_TEXTURE_2D);

    int getBits() const { return bits; }
    int getComponents() const { return components; }
    bool getIsSigned() const { return isSigned; }

private:
    int bits;
    int components;
    bool isSigned;
};

// Floating-point texels of 16 or 32 bits (any value but 16 means 32), in the
// formats of the first float extension the driver offers.
class GlFloatTexture : public GlTexture {
public:
    GlFloatTexture(int width, int height, int components, int bits, GLenum target = GL_TEXTURE_2D);

    int getBits() const { return bits; }
    int getComponents() const { return components; }

private:
    int bits;
    int components;
};
