#pragma once
// One GL buffer object of GL_ARB_vertex_buffer_object. A buffer has no fixed
// kind: the target is chosen at each bind, and the data operations and
// unbind address the target of the last bind.
#include <GL/gl.h>
#include <GL/glext.h>

class BufferObject {
public:
    // Needs a current context and the entry-point table (initExtensions).
    BufferObject();
    ~BufferObject();
    BufferObject(const BufferObject&) = delete;
    BufferObject& operator=(const BufferObject&) = delete;

    [[nodiscard]] GLuint getId() const { return id; }
    // The target of the last bind; 0 before the first.
    [[nodiscard]] GLenum getTarget() const { return target; }

    void bind(GLenum newTarget);
    // Binds 0 to the stored target, which stays stored.
    void unbind();

    void setData(GLsizeiptrARB size, const void* data, GLenum usage);
    void setSubData(GLintptrARB offset, GLsizeiptrARB size, const void* data);
    void getSubData(GLintptrARB offset, GLsizeiptrARB size, void* data);
    // Null when GL cannot map the store.
    [[nodiscard]] void* map(GLenum access);
    // False when the store was lost while mapped (or nothing was mapped).
    bool unmap();

    [[nodiscard]] static bool isSupported();

private:
    GLuint id = 0;
    GLenum target = 0;
};
