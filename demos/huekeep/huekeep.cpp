// huekeep: the scene rendered offscreen at 640 x 480, filtered by the hue
// kernel straight into a pixel buffer, unpacked into a rectangle texture and
// drawn over the whole window.
#include <GL/freeglut.h>

#include <cstdio>

#include "device/cuda_gl.h"
#include "frame.h"
#include "program.h"
#include "hue_scene.h"
#include "postprocess.h"
#include "toolkit/buffer_object.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"
#include "toolkit/render_target.h"
#include "toolkit/shader_program.h"

namespace {

// Each frame passes through one chain: renderToTarget fills colorTexture, the kernel reads it and
// writes pixelBuffer, GL unpacks that buffer into outputTexture, and display draws the result as a
// quad. The pixel buffer is the meeting point, written by CUDA while mapped and read by GL once
// unmapped, so the two must never overlap. startProgram makes every GL object before registering
// it with CUDA, and the frame functions dereference those registrations, so they may run only
// after it has returned kRunMainLoop.
const char* const kRequiredExtensions =
    "GL_ARB_shading_language_100 GL_ARB_shader_objects EXT_framebuffer_object ARB_texture_rectangle";

Vector3 eye(-0.5f, -0.5f, 1.5f);
RenderTarget renderTarget(640, 480, RenderTarget::depth32);
ShaderProgram sceneProgram;

// Reads the size from renderTarget, so it must be declared after it; otherwise the getters would
// run on an object not yet constructed.
const FrameSettings kFrame = {"OpenGL edge detect effect with ARB_texture_rectangle",
                              renderTarget.getWidth(),
                              renderTarget.getHeight(),
                              60,
                              eye,
                              Vector3(3, 3, 1),
                              false,
                              0.004f,
                              renderTarget.getWidth(),
                              renderTarget.getHeight()};

HueScene scene;
GLuint colorTexture = 0;
GLuint outputTexture = 0;
BufferObject* pixelBuffer = nullptr;
CudaGlImage* colorImage = nullptr;
CudaGlBuffer* pixelResource = nullptr;

GLuint createOutputTexture(int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    // Rectangle textures have no mipmaps and do not allow repeat wrapping, so clamping and a
    // filter without mipmaps are the valid choices.
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    return texture;
}

void createPixelBuffer() {
    pixelBuffer = new BufferObject;
    pixelBuffer->bind(GL_PIXEL_PACK_BUFFER_ARB);
    // Holds one RGBA8 image, 640 x 480 x 4 = 1228800 bytes. The cast comes first so that the whole
    // product is computed in the wide type. The null pointer only reserves the storage, which the
    // kernel fills later.
    pixelBuffer->setData(GLsizeiptrARB(renderTarget.getWidth()) * renderTarget.getHeight() * 4, nullptr,
                         GL_DYNAMIC_DRAW_ARB);
    pixelBuffer->unbind();
}

void postprocess() {
    const int w = renderTarget.getWidth(), h = renderTarget.getHeight();
    colorImage->map(0);
    pixelResource->map(0);
    device::DeviceArray* array = colorImage->mappedArray(0, 0);
    size_t size = 0;
    void* pointer = pixelResource->mappedPointer(&size);
    // A failed map leaves last frame's image in the pixel buffer.
    if (array && pointer) launchPostprocess(array, pointer, unsigned(w), unsigned(h));
    // Must come before the upload below: GL may not read the buffer while CUDA has it mapped.
    colorImage->unmap(0);
    pixelResource->unmap(0);

    pixelBuffer->bind(GL_PIXEL_UNPACK_BUFFER_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, outputTexture);
    // With a buffer bound to the unpack target, the last argument is a byte offset into it, so
    // nullptr means its start and not missing data. The size matches outputTexture exactly, so its
    // whole image is replaced.
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    pixelBuffer->unbind();
    // Left bound, an unpack buffer would make later texture uploads take their client pointers for
    // buffer offsets; a pack buffer would do the same to pixel reads.
    ext::glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    ext::glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
}

void display() {
    renderToTarget(renderTarget, sceneProgram, scene);
    postprocess();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    startOrtho();
    const float w = float(renderTarget.getWidth()), h = float(renderTarget.getHeight());
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, outputTexture);
    glBegin(GL_QUADS);
    // Rectangle textures are addressed in texels rather than from 0 to 1, so texture and vertex
    // coordinates are the same numbers, up to (640, 480).
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(w, 0);
    glVertex2f(w, 0);
    glTexCoord2f(w, h);
    glVertex2f(w, h);
    glTexCoord2f(0, h);
    glVertex2f(0, h);
    glEnd();
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    endOrtho();
    glutSwapBuffers();
}

}  // namespace

void displayFrame() { display(); }
void devicePass() { postprocess(); }

int startProgram(int* argc, char** argv) {
    openWindow(argc, argv, kFrame);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutSpecialFunc(specialKey);
    glutIdleFunc(idle);
    glutWindowStatusFunc(windowStatus);
    setupGlState();
    initExtensions();
    requireExtensions(kRequiredExtensions);

    loadSceneTextures(scene);
    outputTexture = createOutputTexture(renderTarget.getWidth(), renderTarget.getHeight());
    colorTexture =
        renderTarget.createColorTexture(GL_RGBA, GL_RGBA8, GL_REPEAT, RenderTarget::filterLinear);
    (void)renderTarget.create();
    renderTarget.bind();
    renderTarget.attachColorTexture(GL_TEXTURE_2D, colorTexture, 0);
    // Only reported: start-up continues with an incomplete framebuffer, but stops with 3 when the
    // shaders fail to load.
    if (!renderTarget.isOk()) std::printf("Error with framebuffer\n");
    renderTarget.unbind(false, GL_TEXTURE_2D);

    if (!sceneProgram.loadShaders("draw.vsh", "draw.fsh", nullptr)) {
        std::printf("Error loading draw shaders:\n%s\n", sceneProgram.getLog().c_str());
        return 3;
    }
    sceneProgram.bind();
    sceneProgram.setTexture("texImage", 0);
    ShaderProgram::unbind();

    device::bindGlDevice(0);
    colorImage = new CudaGlImage(renderTarget.getColorTexture(0), GL_TEXTURE_2D, 0);
    createPixelBuffer();
    // The buffer was filled through the pack target, yet it can be named with another one here: a
    // GL target is a binding point, not a property of the buffer.
    pixelResource = new CudaGlBuffer(pixelBuffer, GL_ARRAY_BUFFER_ARB, 2);
    return kRunMainLoop;
}
