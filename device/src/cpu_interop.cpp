// GL interop of the CPU runtime. A registered buffer maps to its GL store
// (glMapBuffer); a registered texture maps to a host array holding a copy of
// its level 0, read back in the texture's own format when the frame first
// reads it (or writes part of it), and written back at unmap only when
// something was copied into it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "device/cpu_runtime.h"
#include "device_runtime_internal.h"
#include "toolkit/extensions.h"

// One record serves both kinds. The pointer or array is set by mapOne and cleared by unmapOne, so
// it is meaningful only while mapped is true; size keeps its last value after an unmap, which is
// why readers check mapped first.
struct device::Resource {
    enum class Kind { Buffer, Image } kind = Kind::Buffer;
    GLuint name = 0;
    GLenum target = 0;
    unsigned flags = 0;
    bool mapped = false;
    void* pointer = nullptr;  // buffer
    std::size_t size = 0;
    cpu_backend::Array* array = nullptr;  // image
    // Lent to the array at map and handed back at unmap, so it must live as long as the
    // registration, not one mapping.
    std::vector<std::uint32_t> storage;   // the image's host copy between maps
    GLenum format = 0;                    // GL_RGBA or GL_RGBA_INTEGER_EXT
};

namespace cpu_backend {
namespace {

using device::Resource;

// Binds `name` to `target` for the life of the object and restores the
// previous binding afterwards.
class ScopedBuffer {
public:
    // GL_ARRAY_BUFFER serves for any buffer object, whatever target the program uses it with, so
    // the record needs no target for buffers. The old binding has to be read before the new one
    // replaces it.
    explicit ScopedBuffer(GLuint name) {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &previous);
        ext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    }
    ~ScopedBuffer() { ext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, GLuint(previous)); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;

private:
    GLint previous = 0;
};

// The enumerant that asks for a target's current binding differs from the target itself. Anything
// but the rectangle target is taken as 2D, which holds because registerImage admits only those
// two.
GLenum bindingQuery(GLenum target) {
    return target == GL_TEXTURE_RECTANGLE_ARB ? GLenum(GL_TEXTURE_BINDING_RECTANGLE_ARB)
                                              : GLenum(GL_TEXTURE_BINDING_2D);
}

class ScopedTexture {
public:
    ScopedTexture(GLenum textureTarget, GLuint name) : target(textureTarget) {
        glGetIntegerv(bindingQuery(target), &previous);
        glBindTexture(target, name);
    }
    ~ScopedTexture() { glBindTexture(target, GLuint(previous)); }
    ScopedTexture(const ScopedTexture&) = delete;
    ScopedTexture& operator=(const ScopedTexture&) = delete;

private:
    GLenum target;
    GLint previous = 0;
};

// Default pixel-store state and no pixel buffer for one client-memory
// transfer, restored afterwards.
class ScopedPixelStore {
public:
    // Client-side transfers depend on global state: with a pixel buffer bound, GL would treat the
    // texel pointer as an offset into that buffer. The bindings are saved by hand here and the
    // pixel-store values through the client attribute stack, so each constructor push needs the
    // destructor's pop.
    ScopedPixelStore() {
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING_ARB, &pack);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB, &unpack);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        // Images can be registered where the buffer entry points are absent, so the function
        // pointer is tested before use. With both bindings already 0 there is nothing to unbind or
        // restore.
        if (ext::glBindBufferARB && (pack || unpack)) {
            ext::glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
            ext::glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
        }
        for (GLenum p : {GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                         GL_PACK_SKIP_PIXELS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,
                         GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS})
            glPixelStorei(p, 0);
        // Texels are 4 bytes, so with alignment 4 rows are never padded: a row of 3 texels takes
        // 12 bytes and the next begins right after it, matching the array's layout.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    ~ScopedPixelStore() {
        glPopClientAttrib();
        if (ext::glBindBufferARB && (pack || unpack)) {
            ext::glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, GLuint(pack));
            ext::glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, GLuint(unpack));
        }
    }
    ScopedPixelStore(const ScopedPixelStore&) = delete;
    ScopedPixelStore& operator=(const ScopedPixelStore&) = delete;

private:
    GLint pack = 0;
    GLint unpack = 0;
};

// Checked once in registerBuffer; mapOne and unmapOne then call these entry points for buffers
// without testing them again.
bool buffersAvailable() {
    return ext::glBindBufferARB && ext::glMapBufferARB && ext::glUnmapBufferARB &&
           ext::glGetBufferParameterivARB;
}

// The transfer format of a supported internal format, or 0.
GLenum transferFormat(GLint internalFormat) {
    // Both formats move four unsigned bytes per texel, but GL requires the integer transfer format
    // for integer textures and refuses it for the others. The 0 result doubles as the unsupported
    // mark that callers test.
    switch (internalFormat) {
        case GL_RGBA8:
        case GL_RGBA: return GL_RGBA;
        case GL_RGBA8UI_EXT: return GL_RGBA_INTEGER_EXT;
        default: return 0;
    }
}

// A format of 0 means the level cannot be exchanged with a host array.
struct LevelZero {
    GLint width = 0;
    GLint height = 0;
    GLenum format = 0;
};

// Reads the level's state from GL on each call and caches nothing, so mapOne sees the size and
// format the texture has at that moment, even if it was respecified after registration.
LevelZero queryLevelZero(GLenum target, GLuint name) {
    ScopedTexture bound(target, name);
    LevelZero level;
    GLint internalFormat = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &level.width);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &level.height);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    level.format = transferFormat(internalFormat);
    return level;
}

class CpuRuntime final : public device::Runtime {
public:
    CpuRuntime() = default;
    // Programs never unregister; their resources end with the process. Only
    // the records go: GL may be gone by now, and a still-mapped image keeps
    // its array (the array registry can be gone too).
    ~CpuRuntime() override {
        // Deletes the records without calling unmapOne, so no GL function runs during static
        // destruction.
        for (const Resource* r : resources) delete r;
    }
    CpuRuntime(const CpuRuntime&) = delete;
    CpuRuntime& operator=(const CpuRuntime&) = delete;

    Error malloc(void** pointer, std::size_t bytes) override { return deviceMalloc(pointer, bytes); }
    Error free(void* pointer) override { return deviceFree(pointer); }
    // The qualification is needed: an unqualified call would find this member function and
    // recurse.
    Error synchronize() override { return cpu_backend::synchronize(); }

    Error registerBuffer(Resource** resource, GLuint buffer, unsigned flags) override {
        if (!resource) return Error::InvalidValue;
        *resource = nullptr;
        // Flags are compared as a range, not tested as bits: 0, 1 and 2 pass, while 3 (read-only
        // and write-discard together) is refused.
        if (!buffersAvailable() || buffer == 0 || flags > device::kRegisterWriteDiscard)
            return Error::InvalidValue;
        auto r = std::make_unique<Resource>();
        r->kind = Resource::Kind::Buffer;
        r->name = buffer;
        r->flags = flags;
        *resource = remember(r.release());
        return Error::Ok;
    }

    Error registerImage(Resource** resource, GLuint image, GLenum target, unsigned flags) override {
        if (!resource) return Error::InvalidValue;
        *resource = nullptr;
        // GL reports a name as a texture only once it has been bound, so a name fresh from
        // glGenTextures is refused here.
        if ((target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE_ARB) || image == 0 ||
            glIsTexture(image) != GL_TRUE || flags > device::kRegisterWriteDiscard)
            return Error::InvalidValue;
        // Only the format is judged at registration, and it is not stored; mapOne queries it again
        // together with the size.
        if (queryLevelZero(target, image).format == 0) return Error::NotSupported;
        auto r = std::make_unique<Resource>();
        r->kind = Resource::Kind::Image;
        r->name = image;
        r->target = target;
        r->flags = flags;
        *resource = remember(r.release());
        return Error::Ok;
    }

    Error unregisterResource(Resource* resource) override {
        if (!isRegistered(resource)) return Error::InvalidResourceHandle;
        // A mapped resource is unmapped first, which writes a changed image back to its texture
        // and releases its array. The unmap result is dropped, and the record goes either way.
        if (resource->mapped) unmapOne(resource);
        {
            // The lock ends before the delete; it protects the set's contents, not the fields of
            // the records.
            std::lock_guard<std::mutex> lock(mutex);
            resources.erase(resource);
        }
        delete resource;
        return Error::Ok;
    }

    // All or nothing, as the CUDA runtime: on a failure the ones mapped so
    // far are unmapped again.
    Error map(int count, Resource** list, device::Stream stream) override {
        if (count < 0 || (count > 0 && !list) || stream) return Error::InvalidValue;
        for (int i = 0; i < count; ++i) {
            // Only the i entries before this one are rolled back. If the same resource stands
            // twice in the list, the second finds it mapped, and the undo unmaps the first. One
            // mapped by an earlier call stays mapped.
            if (!isRegistered(list[i])) return undo(list, i, Error::InvalidResourceHandle);
            if (list[i]->mapped) return undo(list, i, Error::AlreadyMapped);
            const Error e = mapOne(list[i]);
            if (e != Error::Ok) return undo(list, i, e);
        }
        return Error::Ok;
    }

    Error unmap(int count, Resource** list, device::Stream stream) override {
        if (count < 0 || (count > 0 && !list) || stream) return Error::InvalidValue;
        // The whole list is checked before anything changes, so a bad handle or an unmapped entry
        // leaves the others mapped.
        for (int i = 0; i < count; ++i) {
            if (!isRegistered(list[i])) return Error::InvalidResourceHandle;
            if (!list[i]->mapped) return Error::NotMapped;
        }
        Error result = Error::Ok;
        // A failure does not stop the loop. If the second of three fails, the third is still
        // unmapped and the second's error is returned.
        for (int i = 0; i < count; ++i) {
            const Error e = unmapOne(list[i]);
            if (result == Error::Ok) result = e;
        }
        return result;
    }

    Error mappedPointer(void** pointer, std::size_t* size, Resource* resource) override {
        if (!pointer) return Error::InvalidValue;
        *pointer = nullptr;
        if (!isRegistered(resource)) return Error::InvalidResourceHandle;
        if (resource->kind != Resource::Kind::Buffer) return Error::InvalidValue;
        if (!resource->mapped) return Error::NotMapped;
        *pointer = resource->pointer;
        // The size is optional for the caller and is left untouched on failure, whereas the
        // pointer has already been set to null.
        if (size) *size = resource->size;
        return Error::Ok;
    }

    Error mappedArray(device::DeviceArray** array, Resource* resource, unsigned arrayIndex,
                      unsigned mipLevel) override {
        if (!array) return Error::InvalidValue;
        *array = nullptr;
        if (!isRegistered(resource)) return Error::InvalidResourceHandle;
        // Only level 0 of a single-layer image has a host copy, so any other index is invalid.
        // This comes before the mapped check: a buffer passed here gives InvalidValue even when it
        // is not mapped.
        if (resource->kind != Resource::Kind::Image || arrayIndex != 0 || mipLevel != 0)
            return Error::InvalidValue;
        if (!resource->mapped) return Error::NotMapped;
        *array = reinterpret_cast<device::DeviceArray*>(resource->array);
        return Error::Ok;
    }

private:
    Resource* remember(Resource* r) {
        std::lock_guard<std::mutex> lock(mutex);
        resources.insert(r);
        return r;
    }

    bool isRegistered(const Resource* r) {
        // The mutex is not recursive, so no caller may hold it here. The pointer serves only as a
        // lookup key and is not dereferenced, so null or a handle already unregistered is refused
        // without touching its memory.
        std::lock_guard<std::mutex> lock(mutex);
        return r && resources.count(r) != 0;
    }

    Error undo(Resource** list, int mappedCount, Error e) {
        // The results are dropped so that the caller gets the error that caused the rollback.
        // Images mapped a moment ago have had no copies into them, so this uploads nothing.
        for (int i = 0; i < mappedCount; ++i) unmapOne(list[i]);
        return e;
    }

    Error mapOne(Resource* r) {
        if (r->kind == Resource::Kind::Buffer) {
            // The binding is needed only for the calls themselves; the store stays mapped after
            // the previous buffer is bound again, including on the early returns.
            ScopedBuffer bound(r->name);
            GLint size = 0;
            ext::glGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
            if (size <= 0) return Error::Unknown;
            // Write-discard: the kernel reads nothing of the old contents.
            const GLenum access = r->flags == device::kRegisterWriteDiscard ? GL_WRITE_ONLY_ARB
                                  : r->flags == device::kRegisterReadOnly   ? GL_READ_ONLY_ARB
                                                                            : GL_READ_WRITE_ARB;
            void* p = ext::glMapBufferARB(GL_ARRAY_BUFFER_ARB, access);
            if (!p) return Error::Unknown;
            r->pointer = p;
            r->size = std::size_t(size);
            // Set last, after every step that can fail, so a failed map leaves the record unmapped
            // and undo need not include it.
            r->mapped = true;
            return Error::Ok;
        }
        const LevelZero level = queryLevelZero(r->target, r->name);
        if (level.format == 0) return Error::NotSupported;
        Array* array = createArray(rgba8Unsigned(), level.width, level.height, &r->storage);
        if (!array) return Error::MemoryAllocation;
        // Read back only when the frame reads the image or writes part of it.
        const GLenum target = r->target, format = level.format;
        const GLuint name = r->name;
        // Captures plain values, not the record. The call may come at any point while the image is
        // mapped, in the middle of the program's own GL work, so it saves and restores the texture
        // binding and pixel-store state itself. It needs the GL context current on the thread that
        // triggers it.
        setArrayLoader(array, [target, name, format](std::uint32_t* texels) {
            ScopedTexture bound(target, name);
            ScopedPixelStore store;
            glGetTexImage(target, 0, format, GL_UNSIGNED_BYTE, texels);
        });
        r->array = array;
        // Kept so that the upload at unmap uses the same transfer format as the readback.
        r->format = level.format;
        r->mapped = true;
        return Error::Ok;
    }

    Error unmapOne(Resource* r) {
        // Cleared before the GL calls, so even a failed unmap leaves the resource free to be
        // mapped again.
        r->mapped = false;
        if (r->kind == Resource::Kind::Buffer) {
            r->pointer = nullptr;
            ScopedBuffer bound(r->name);
            // GL returns false when the store's contents were lost while it was mapped; the buffer
            // is unmapped all the same, but its data is undefined.
            return ext::glUnmapBufferARB(GL_ARRAY_BUFFER_ARB) == GL_TRUE ? Error::Ok : Error::Unknown;
        }
        // An image registered read-only is not uploaded even if something was copied into it. For
        // the rest, the array is complete by now: a copy over part of it ran the loader first, and
        // one over the whole of it made the loader unnecessary.
        if (arrayWritten(r->array) && r->flags != device::kRegisterReadOnly) {
            ScopedTexture bound(r->target, r->name);
            ScopedPixelStore store;
            glTexSubImage2D(r->target, 0, 0, 0, arrayWidth(r->array), arrayHeight(r->array), r->format,
                            GL_UNSIGNED_BYTE, arrayTexels(r->array));
        }
        // Must follow the upload, which still reads the array's texels. The block returns to the
        // record for the next map.
        destroyArray(r->array, &r->storage);
        r->array = nullptr;
        return Error::Ok;
    }

    // Guards the set below; the Resource fields are read and written outside it.
    std::mutex mutex;
    std::set<const Resource*> resources;
};

}  // namespace
}  // namespace cpu_backend

device::Runtime& device::cpuRuntime() {
    // Built on the first call, which the language makes safe from several threads at once, and
    // destroyed at process exit.
    static cpu_backend::CpuRuntime runtime;
    return runtime;
}
