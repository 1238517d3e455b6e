// wavemesh: a 512 x 512 water surface whose positions and slopes the water
// kernel rewrites inside two GL buffer objects every frame, drawn with a sky
// reflection; a mouse drag turns it.
#include <GL/freeglut.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "animate.h"
#include "device/cuda_gl.h"
#include "frame.h"
#include "program.h"
#include "images/texture_loader.h"
#include "toolkit/buffer_object.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"
#include "toolkit/shader_program.h"

namespace {

// The mesh lives entirely in GL buffers: the kernel rewrites positions and slopes in place each
// frame, while the index buffer that joins the vertices into triangles is built once. display runs
// animateMesh first, so the buffers are back with GL before they are bound as vertex arrays. mouse
// and motion change only rotation, which display applies as a matrix, so dragging never touches
// the vertex data. startProgram allocates the buffers before registering them with CUDA, and
// drawing is possible only after it has returned kRunMainLoop.
constexpr int kMeshWidth = 512;
constexpr int kMeshHeight = 512;
constexpr int kVertices = kMeshWidth * kMeshHeight;
// Six indices for each of the 511 x 511 quads between the vertices: 1566726 in all.
constexpr int kIndices = (kMeshWidth - 1) * (kMeshHeight - 1) * 6;

Vector3 eye(-10, -10, 5);
const FrameSettings kFrame = {"OpenGL/CUDA interoperability: vertex buffers",
                              640,
                              480,
                              5000,
                              eye,
                              Vector3(0, 0, 0),
                              true,
                              0.001f,
                              640,
                              480};

ShaderProgram waterProgram;
BufferObject* positionBuffer = nullptr;
BufferObject* normalBuffer = nullptr;
BufferObject* indexBuffer = nullptr;
CudaGlBuffer* positionResource = nullptr;
CudaGlBuffer* normalResource = nullptr;
GLuint cubeMap = 0;

Vector3 rotation(0, 0, 0);
int lastX = 0, lastY = 0;

const char* const kSkyFaces[6] = {
    "../../Textures/Cubemaps/skyrt.bmp", "../../Textures/Cubemaps/skylf.bmp",
    "../../Textures/Cubemaps/skydn.bmp", "../../Textures/Cubemaps/skyup.bmp",
    "../../Textures/Cubemaps/skybk.bmp", "../../Textures/Cubemaps/skyfr.bmp",
};

BufferObject* createVertexBuffer() {
    auto* buffer = new BufferObject;
    buffer->bind(GL_PIXEL_PACK_BUFFER_ARB);
    // One float4 per vertex, 262144 x 16 = 4194304 bytes, which is the layout launchAnimation
    // expects for either buffer. The contents stay undefined until the kernel first runs.
    buffer->setData(GLsizeiptrARB(kVertices) * 4 * sizeof(float), nullptr, GL_DYNAMIC_DRAW_ARB);
    buffer->unbind();
    return buffer;
}

// Two counter-clockwise triangles per grid quad, c in the outer loop.
BufferObject* createIndexBuffer() {
    auto* buffer = new BufferObject;
    std::unique_ptr<uint32_t[]> indices(new (std::nothrow) uint32_t[kIndices]);
    buffer->bind(GL_ELEMENT_ARRAY_BUFFER_ARB);
    if (indices) {
        uint32_t* out = indices.get();
        for (uint32_t c = 0; c < kMeshWidth - 1; ++c) {
            for (uint32_t r = 0; r < kMeshHeight - 1; ++r) {
                // Vertex (c, r) is element c + r * 512. The first quad gives 0, 1, 512 and 1, 513,
                // 512; the last, with c = r = 510, has b = 261630 and reaches b + 513 = 262143,
                // the final vertex. Such values need 32-bit indices.
                const uint32_t b = c + r * kMeshWidth;
                *out++ = b;
                *out++ = b + 1;
                *out++ = b + kMeshWidth;
                *out++ = b + 1;
                *out++ = b + kMeshWidth + 1;
                *out++ = b + kMeshWidth;
            }
        }
        buffer->setData(GLsizeiptrARB(kIndices) * sizeof(uint32_t), indices.get(), GL_STATIC_DRAW_ARB);
    }
    buffer->unbind();
    return buffer;
}

void animateMesh() {
    positionResource->map(0);
    normalResource->map(0);
    size_t size = 0;
    void* positions = positionResource->mappedPointer(&size);
    void* normals = normalResource->mappedPointer(&size);
    // A failed map keeps the last surface.
    if (positions && normals)
        launchAnimation(positions, normals, kMeshWidth, kMeshHeight, animationTime);
    // Unmapped even when the launch was skipped, since GL may not draw from a buffer that CUDA has
    // mapped.
    positionResource->unmap(0);
    normalResource->unmap(0);
}

void display() {
    animateMesh();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL applies the last matrix to the vertices first: heights are doubled along z, then the mesh
    // turns about z, y and x.
    glRotatef(rotation.x, 1, 0, 0);
    glRotatef(rotation.y, 0, 1, 0);
    glRotatef(rotation.z, 0, 0, 1);
    glScalef(1, 1, 2);

    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
    // Saves the array enables, pointers and buffer bindings; the matching pop restores them, so
    // nothing below is unbound by hand.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    // glVertexPointer records the buffer bound at the time of the call, so each bind must precede
    // its pointer call. The nullptr is then an offset of 0 into that buffer.
    positionBuffer->bind(GL_ARRAY_BUFFER_ARB);
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    normalBuffer->bind(GL_ARRAY_BUFFER_ARB);
    // The slopes travel to the shader as four-component texture coordinates.
    glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
    indexBuffer->bind(GL_ELEMENT_ARRAY_BUFFER_ARB);
    waterProgram.bind();
    glDrawElements(GL_TRIANGLES, kIndices, GL_UNSIGNED_INT, nullptr);
    ShaderProgram::unbind();
    glPopClientAttrib();
    glPopMatrix();
    glutSwapBuffers();
}

void mouse(int, int state, int x, int y) {
    // Restarts the drag at the pressed point; without this the first motion would jump by the
    // distance from the previous drag's end.
    if (state == GLUT_DOWN) {
        lastX = x;
        lastY = y;
    }
}

// Takes off at most one turn and keeps the sign: 370 becomes 10, -365 becomes -5, and 360 stays.
// That is enough for an angle already in range plus a step of up to 360 degrees.
float wrap360(float angle) {
    if (angle > 360) angle -= 360;
    if (angle < -360) angle += 360;
    return angle;
}

void motion(int x, int y) {
    // One pixel is 0.9 degrees, so a move of 10 pixels to the right adds 9 to rotation.z. The
    // conversion to double matters: in integers, 1 * 180 / 200 would be 0.
    rotation.y = float(rotation.y - double(lastY - y) * 180 / 200);
    rotation.z = float(rotation.z - double(lastX - x) * 180 / 200);
    rotation.x = 0;
    rotation.z = wrap360(rotation.z);
    rotation.y = wrap360(rotation.y);
    lastX = x;
    lastY = y;
    glutPostRedisplay();
}

}  // namespace

void displayFrame() { display(); }
void devicePass() { animateMesh(); }

int startProgram(int* argc, char** argv) {
    openWindow(argc, argv, kFrame);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutIdleFunc(idle);
    glutWindowStatusFunc(windowStatus);
    setupGlState();
    initExtensions();
    if (!ShaderProgram::isSupported()) {
        std::printf("GLSL not supported\n");
        return 1;
    }

    if (!waterProgram.loadShaders("water-draw.vsh", "water-draw.fsh", nullptr)) {
        std::printf("Error loading water-draw shaders:\n%s\n", waterProgram.getLog().c_str());
        return 3;
    }
    waterProgram.bind();
    waterProgram.setTexture("reflectionMap", 0);
    // Set once, because a drag turns the mesh and leaves the eye where it is.
    waterProgram.setUniformVector("eye", eye);
    ShaderProgram::unbind();

    cubeMap = createCubeMap(true, kSkyFaces);
    device::bindGlDevice(0);
    positionBuffer = createVertexBuffer();
    normalBuffer = createVertexBuffer();
    indexBuffer = createIndexBuffer();
    positionResource = new CudaGlBuffer(positionBuffer, GL_ARRAY_BUFFER_ARB, 2);
    normalResource = new CudaGlBuffer(normalBuffer, GL_ARRAY_BUFFER_ARB, 2);
    return kRunMainLoop;
}
