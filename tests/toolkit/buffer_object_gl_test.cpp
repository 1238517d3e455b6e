// BufferObject against the real context: the stored target decides what the
// data operations and unbind address.
#include <cstring>

#include "gl_fixture.h"
#include "toolkit/buffer_object.h"
#include "toolkit/extensions.h"

namespace {

// Each test gets a current context and a loaded entry point table before its body runs.
class BufferObjectTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so it has
        // to be tested here before GL is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        ASSERT_TRUE(BufferObject::isSupported());
    }
    static GLint boundTo(GLenum bindingQuery) {
        // Starts at -1 so that a query GL rejects cannot pass for 0, which means nothing is bound.
        GLint name = -1;
        glGetIntegerv(bindingQuery, &name);
        return name;
    }
};

TEST_F(BufferObjectTest, StoreAllocatedUnderOneTargetServesAnother) {
    BufferObject buffer;
    EXPECT_NE(buffer.getId(), 0u);
    EXPECT_EQ(buffer.getTarget(), 0u);
    buffer.bind(GL_PIXEL_PACK_BUFFER_ARB);
    buffer.setData(16, nullptr, GL_DYNAMIC_DRAW_ARB);
    buffer.unbind();
    EXPECT_EQ(boundTo(GL_PIXEL_PACK_BUFFER_BINDING_ARB), 0);

    buffer.bind(GL_ARRAY_BUFFER_ARB);
    EXPECT_EQ(boundTo(GL_ARRAY_BUFFER_BINDING_ARB), GLint(buffer.getId()));
    GLint size = 0;
    ext::glGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
    // The 16 bytes were allocated through the pack target. The store belongs to the buffer name,
    // so it shows up under the array target as well.
    EXPECT_EQ(size, 16);
    const float quad[4] = {1, 2, 3, 4};
    // Four floats fill the 16 bytes exactly and give two points of two coordinates each.
    buffer.setSubData(0, sizeof quad, quad);
    // The same store read back as a vertex array: GL draws from it.
    glEnableClientState(GL_VERTEX_ARRAY);
    // While an array buffer is bound, GL takes this pointer as a byte offset into the store, so
    // null means its start.
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_POINTS, 0, 2);
    glDisableClientState(GL_VERTEX_ARRAY);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    buffer.unbind();
    // Unbinding leaves the stored target in place.
    EXPECT_EQ(buffer.getTarget(), GLenum(GL_ARRAY_BUFFER_ARB));
}

TEST_F(BufferObjectTest, UnbindClearsOnlyTheStoredTarget) {
    BufferObject other;
    // Stays bound as a witness: an unbind that cleared the wrong target would reset this binding.
    other.bind(GL_ARRAY_BUFFER_ARB);
    BufferObject buffer;
    buffer.bind(GL_PIXEL_UNPACK_BUFFER_ARB);
    buffer.unbind();
    EXPECT_EQ(boundTo(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB), 0);
    EXPECT_EQ(boundTo(GL_ARRAY_BUFFER_BINDING_ARB), GLint(other.getId()));
    other.unbind();
}

TEST_F(BufferObjectTest, SubDataRoundTripAndMapping) {
    BufferObject buffer;
    buffer.bind(GL_ARRAY_BUFFER_ARB);
    const unsigned char zeros[12] = {};
    buffer.setData(sizeof zeros, zeros, GL_STATIC_DRAW_ARB);
    const unsigned char p[4] = {0xde, 0xad, 0xbe, 0xef};
    buffer.setSubData(4, 4, p);
    unsigned char q[4] = {};
    buffer.getSubData(4, 4, q);
    EXPECT_EQ(std::memcmp(p, q, 4), 0);
    unsigned char around[12] = {};
    buffer.getSubData(0, 12, around);
    // Bytes 3 and 8 are the direct neighbours of the written range 4 to 7.
    EXPECT_EQ(around[3], 0);
    EXPECT_EQ(around[8], 0);

    auto* mapped = static_cast<unsigned char*>(buffer.map(GL_WRITE_ONLY_ARB));
    ASSERT_NE(mapped, nullptr);
    mapped[0] = 7;
    // The unmap has to come before the next read, because GL refuses getSubData on a mapped
    // buffer.
    EXPECT_TRUE(buffer.unmap());
    buffer.getSubData(0, 1, q);
    EXPECT_EQ(q[0], 7);
    // Nothing is mapped any more: GL refuses, and so does unmap.
    EXPECT_FALSE(buffer.unmap());
    buffer.unbind();
    // Drains the error left by the refused unmap so that it cannot show up in a later check.
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(BufferObjectTest, MapWithoutStoreIsNull) {
    BufferObject buffer;
    buffer.bind(GL_ARRAY_BUFFER_ARB);
    // No setData came before, so the buffer has no store to map.
    EXPECT_EQ(buffer.map(GL_READ_WRITE_ARB), nullptr);
    buffer.unbind();
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(BufferObjectTest, DestroyingABoundBufferDeletesItsName) {
    GLuint id = 0;
    {
        BufferObject buffer;
        buffer.bind(GL_ARRAY_BUFFER_ARB);
        // Copied out because the object is gone when its name is checked.
        id = buffer.getId();
        EXPECT_EQ(ext::glIsBufferARB(id), GL_TRUE);
    }
    EXPECT_EQ(ext::glIsBufferARB(id), GL_FALSE);
    // Deleting a bound buffer makes GL reset that binding to 0.
    EXPECT_EQ(boundTo(GL_ARRAY_BUFFER_BINDING_ARB), 0);
}

}  // namespace
