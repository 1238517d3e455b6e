/*
 * Wraps one ARB buffer object. bind() records a target, and the data, mapping and unbind calls act
 * on whatever buffer GL has bound there, so bind() must come first.
 */
#include "toolkit/buffer_object.h"

#include "toolkit/extensions.h"

// The ext:: pointer is null until initExtensions() resolves it, so loading has to precede
// construction.
BufferObject::BufferObject() { ext::glGenBuffersARB(1, &id); }

BufferObject::~BufferObject() { ext::glDeleteBuffersARB(1, &id); }

void BufferObject::bind(GLenum newTarget) {
    target = newTarget;
    ext::glBindBufferARB(target, id);
}

void BufferObject::unbind() { ext::glBindBufferARB(target, 0); }

void BufferObject::setData(GLsizeiptrARB size, const void* data, GLenum usage) {
    ext::glBufferDataARB(target, size, data, usage);
}

void BufferObject::setSubData(GLintptrARB offset, GLsizeiptrARB size, const void* data) {
    ext::glBufferSubDataARB(target, offset, size, data);
}

void BufferObject::getSubData(GLintptrARB offset, GLsizeiptrARB size, void* data) {
    ext::glGetBufferSubDataARB(target, offset, size, data);
}

void* BufferObject::map(GLenum access) { return ext::glMapBufferARB(target, access); }

bool BufferObject::unmap() { return ext::glUnmapBufferARB(target) == GL_TRUE; }

bool BufferObject::isSupported() { return isExtensionSupported("GL_ARB_vertex_buffer_object"); }
