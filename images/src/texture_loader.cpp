/*
 * Turns image files into OpenGL textures. A path's extension picks a loader from a process-wide
 * table, the loader decodes the file into a Texture in memory, and this is uploaded to the bound
 * target and then freed; DDS cube maps go straight to their loader instead. The create functions
 * need a current GL context, leave the new texture bound, and on failure return 0 after deleting
 * any name they generated. The table has no lock, so registering must not overlap with a load on
 * another thread.
 */
#include "images/texture_loader.h"

#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "images/bmp_loader.h"
#include "images/dds_loader.h"
#include "images/jpeg_loader.h"
#include "images/png_loader.h"
#include "images/tga_loader.h"
#include "vfs/file_system.h"

namespace {

// The limit is exclusive, both for registering and for loading: the longest usable extension has
// 127 characters.
constexpr size_t kMaxExtension = 128;

// Never destroyed: the loaders it holds stay valid until the process ends,
// also for code that runs during exit.
struct Registry {
    // Keys are lower case, without the dot. The pointers are not deleted through this map, so a
    // registered loader must outlive every load that may use it.
    std::map<std::string, TextureLoader*> loaders;
    bool standardRegistered = false;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Changes only A to Z, whatever the locale, so "PNG" and "png" give the same key.
std::string lowerAscii(const char* text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// emplace leaves an existing entry alone, so the first loader for a key wins and a later one gives
// false.
bool insertLoader(const char* extension, TextureLoader* loader) {
    if (!extension || !loader || std::strlen(extension) >= kMaxExtension) return false;
    return registry().loaders.emplace(lowerAscii(extension), loader).second;
}

// Ownership passes to the table only if the key was free; otherwise the unique_ptr destroys the
// unused loader.
void addStandard(const char* extension, std::unique_ptr<TextureLoader> loader) {
    if (insertLoader(extension, loader.get())) loader.release();
}

void setWrap(GLenum target, GLint mode) {
    glTexParameteri(target, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, mode);
}

void setCubeWrap() {
    glTexParameterf(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GLfloat(GL_CLAMP_TO_EDGE));
    glTexParameterf(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GLfloat(GL_CLAMP_TO_EDGE));
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

void setCubeFilters(bool mipmap) {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER,
                    mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// The upload, with a message when GL cannot take the image: a context
// without the extension the format needs, or one that refused the upload.
bool uploadOrSay(const Texture& texture, GLenum target, bool mipmap, const char* path) {
    if (const char* missing = texture.missingExtension()) {
        std::fprintf(stderr, "Cannot upload %s: the context lacks %s\n", path, missing);
        return false;
    }
    if (!texture.upload(target, mipmap)) {
        std::fprintf(stderr, "Cannot upload %s\n", path);
        return false;
    }
    return true;
}

// Lets a caller delete its texture and return 0 in one statement.
GLuint fail(GLuint name) {
    glDeleteTextures(1, &name);
    return 0;
}

// The common steps of the 2D, 1D and rectangle textures.
GLuint createPlain(GLenum target, GLint wrap, bool mipmap, GLint magFilter, const char* path) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    // Texture rows are tightly packed. With GL's default alignment of 4, a 5-pixel RGB row of 15
    // bytes would be read as 16, skewing the image and running past its end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    setWrap(target, wrap);
    if (!loadTextureInto(target, mipmap, path)) return fail(name);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
    return name;
}

}  // namespace

void registerStandardLoaders() {
    Registry& r = registry();
    // Every loadTexture call comes through here, so only the first one fills the table.
    if (r.standardRegistered) return;
    r.standardRegistered = true;
    addStandard("bmp", std::make_unique<BmpLoader>());
    addStandard("dds", std::make_unique<DdsLoader>());
    addStandard("jpg", std::make_unique<JpegLoader>());
    addStandard("jpeg", std::make_unique<JpegLoader>());
    addStandard("png", std::make_unique<PngLoader>());
    addStandard("tga", std::make_unique<TgaLoader>());
}

// A program's loader registered before the first load keeps its key: the
// standard loader for that key is then not stored.
bool registerLoader(const char* extension, TextureLoader* loader) {
    return insertLoader(extension, loader);
}

// The caller owns the result and must delete it. The file buffer is freed on return, so a loader
// must not leave pointers into it in the Texture.
Texture* loadTexture(const char* path) {
    registerStandardLoaders();
    if (!path) return nullptr;
    // Only the text after the last dot counts: "a.tar.png" looks up "png".
    const char* dot = std::strrchr(path, '.');
    if (!dot || std::strlen(dot + 1) >= kMaxExtension) return nullptr;

    std::unique_ptr<DataBuffer> buffer(getFile(path));
    if (!buffer || buffer->getLength() < 1) {
        std::fprintf(stderr, "Cannot load \"%s\"\n", path);
        return nullptr;
    }
    Texture* texture = nullptr;
    const auto& loaders = registry().loaders;
    const auto found = loaders.find(lowerAscii(dot + 1));
    if (found != loaders.end()) {
        buffer->seek(0);
        texture = found->second->load(buffer.get());
        // A texture whose block could not be allocated is no texture.
        if (texture && !texture->getData()) {
            delete texture;
            texture = nullptr;
        }
    }
    if (!texture) std::fprintf(stderr, "No loader for %s !!!\n", path);
    return texture;
}

bool loadTextureInto(GLenum target, bool mipmap, const char* path) {
    std::unique_ptr<Texture> texture(loadTexture(path));
    if (!texture) return false;
    if (!uploadOrSay(*texture, target, mipmap, path)) return false;
    // GL's default minifying filter expects mipmaps; a texture with level 0 alone would be
    // incomplete and could not be sampled, hence GL_LINEAR without them.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    return true;
}

GLuint createTexture2D(bool mipmap, const char* path) {
    return createPlain(GL_TEXTURE_2D, GL_REPEAT, mipmap, GL_LINEAR, path);
}

GLuint createTexture1D(bool mipmap, const char* path) {
    return createPlain(GL_TEXTURE_1D, GL_REPEAT, mipmap, GL_LINEAR, path);
}

GLuint createTextureRect(const char* path) {
    // Rectangle textures allow neither mipmaps nor GL_REPEAT.
    return createPlain(GL_TEXTURE_RECTANGLE_ARB, GL_CLAMP, false, GL_NEAREST, path);
}

GLuint createCubeMap(bool mipmap, const char* const paths[6]) {
    if (!paths) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    setCubeWrap();
    for (GLenum face = 0; face < 6; ++face) {
        // The six face targets are consecutive, so paths must be ordered +X, -X, +Y, -Y, +Z, -Z.
        // One failing face discards the whole map.
        if (!loadTextureInto(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, mipmap, paths[face]))
            return fail(name);
    }
    glEnable(GL_TEXTURE_CUBE_MAP);
    setCubeFilters(mipmap);
    return name;
}

GLuint createCubeMapDds(bool mipmap, const char* path) {
    std::unique_ptr<DataBuffer> buffer(getFile(path));
    if (!buffer) return 0;
    Texture* faces[6] = {};
    DdsLoader loader;
    buffer->seek(0);
    const bool ok = loader.loadCubeFaces(buffer.get(), faces);
    buffer.reset();
    if (!ok) {
        // A failed load may have filled some entries; the others are still null, which delete
        // accepts.
        for (Texture* face : faces) delete face;
        return 0;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    setCubeWrap();
    // Must come before the uploads, since GL derives the smaller levels when level 0 is specified.
    // The faces are therefore uploaded with mipmap false below.
    if (mipmap) glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_GENERATE_MIPMAP, 1);
    bool uploaded = true;
    for (GLenum i = 0; i < 6; ++i) {
        // After a refused upload the remaining faces are skipped but still deleted, so none leaks.
        if (uploaded && faces[i] && faces[i]->getData())
            uploaded = uploadOrSay(*faces[i], GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, false, path);
        delete faces[i];
    }
    if (!uploaded) return fail(name);
    glEnable(GL_TEXTURE_CUBE_MAP);
    setCubeFilters(mipmap);
    return name;
}
