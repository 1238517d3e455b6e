// huecopy: the scene rendered offscreen as unsigned-integer colours, filtered
// by the hue kernel into device memory, copied into a second registered
// texture and shown through a second shader pair.
#include <GL/freeglut.h>

#include <cstdio>

#include "device/cuda_gl.h"
#include "frame.h"
#include "program.h"
#include "hue_scene.h"
#include "postprocess.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"
#include "toolkit/render_target.h"
#include "toolkit/shader_program.h"

namespace {

// Each frame runs three stages in a fixed order: sceneProgram draws into colorTexture through
// renderTarget, postprocess lends that texture and outputTexture to CUDA for the kernel, and
// displayProgram draws outputTexture over the window. startProgram builds what the stages share in
// order of dependency: the window with its GL context, textures, framebuffer, shaders and last the
// device side, which registers the finished textures. display and postprocess dereference
// colorImage and outputImage, so displayFrame and devicePass may run only after startProgram has
// returned kRunMainLoop.
const char* const kRequiredExtensions =
    "GL_ARB_shading_language_100 GL_ARB_shader_objects EXT_framebuffer_object ARB_texture_rectangle";

Vector3 eye(-0.5f, -0.5f, 1.5f);
RenderTarget renderTarget(640, 480, RenderTarget::depth32);
ShaderProgram sceneProgram;
ShaderProgram displayProgram;

// Has to stay below eye and renderTarget: namespace-scope objects of one source file are
// constructed in order of declaration, and this initialiser calls renderTarget's getters.
const FrameSettings kFrame = {"OpenGL/CUDA interoperability: postprocessing",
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
void* deviceBuffer = nullptr;
CudaGlImage* colorImage = nullptr;
CudaGlImage* outputImage = nullptr;

// Left bound to GL_TEXTURE_2D.
GLuint createOutputTexture(int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Integer textures cannot be interpolated, so both filters must be nearest. The GL default for
    // minification would also expect mipmaps, which are not made here, and leave the texture
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // An integer internal format accepts only the _INTEGER pixel formats. The null pointer
    // reserves storage without filling it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI_EXT, width, height, 0, GL_RGBA_INTEGER_EXT,
                 GL_UNSIGNED_BYTE, nullptr);
    return texture;
}

bool loadProgram(ShaderProgram& program, const char* fragment) {
    if (!program.loadShaders("draw.vsh", fragment, nullptr)) return false;
    // GL writes a uniform to the program in use, hence the bind around it. The 0 is a texture
    // unit, not a texture name.
    program.bind();
    program.setTexture("texImage", 0);
    ShaderProgram::unbind();
    return true;
}

void postprocess() {
    colorImage->map(0);
    outputImage->map(0);
    device::DeviceArray* inArray = colorImage->mappedArray(0, 0);
    device::DeviceArray* outArray = outputImage->mappedArray(0, 0);
    if (inArray && outArray && deviceBuffer)
        launchPostprocess(inArray, outArray, deviceBuffer, unsigned(renderTarget.getWidth()),
                          unsigned(renderTarget.getHeight()));
    // Both images are unmapped whether or not the kernel ran, because GL may not use a texture
    // while CUDA has it mapped. A skipped launch leaves outputTexture with its earlier contents.
    colorImage->unmap(0);
    outputImage->unmap(0);
}

void display() {
    renderToTarget(renderTarget, sceneProgram, scene);
    postprocess();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    startOrtho();
    // Fixed-function texturing cannot sample an integer texture, so even this plain copy to the
    // window needs a shader.
    displayProgram.bind();
    const float w = float(renderTarget.getWidth()), h = float(renderTarget.getHeight());
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, outputTexture);
    glBegin(GL_QUADS);
    // GL_TEXTURE_2D coordinates run from 0 to 1 while the vertices are in target pixels, so (1, 1)
    // lands on (640, 480).
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(w, 0);
    glTexCoord2f(1, 1);
    glVertex2f(w, h);
    glTexCoord2f(0, 1);
    glVertex2f(0, h);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    ShaderProgram::unbind();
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

    outputTexture = createOutputTexture(renderTarget.getWidth(), renderTarget.getHeight());
    loadSceneTextures(scene);
    colorTexture = renderTarget.createColorTexture(GL_RGBA_INTEGER_EXT, GL_RGBA8UI_EXT, GL_REPEAT,
                                                   RenderTarget::filterLinear);
    (void)renderTarget.create();
    renderTarget.bind();
    renderTarget.attachColorTexture(GL_TEXTURE_2D, colorTexture, 0);
    // An incomplete framebuffer is only reported and start-up goes on, whereas a shader or
    // allocation failure ends it.
    if (!renderTarget.isOk()) std::printf("Error with framebuffer\n");
    renderTarget.unbind(false, GL_TEXTURE_2D);

    if (!loadProgram(sceneProgram, "draw-uint.fsh")) {
        std::printf("Error loading draw-uint shaders:\n%s\n", sceneProgram.getLog().c_str());
        return 3;
    }
    if (!loadProgram(displayProgram, "draw-color.fsh")) {
        std::printf("Error loading draw-color shaders:\n%s\n", displayProgram.getLog().c_str());
        return 3;
    }

    device::bindGlDevice(0);
    // Four bytes per pixel, as in GL_RGBA8UI: 640 x 480 x 4 = 1228800.
    const size_t bytes = size_t(renderTarget.getWidth()) * size_t(renderTarget.getHeight()) * 4;
    if (device::deviceMalloc(&deviceBuffer, bytes) != device::Error::Ok) {
        std::printf("Cannot allocate %zu bytes of device memory\n", bytes);
        return 1;
    }
    colorImage = new CudaGlImage(renderTarget.getColorTexture(0), GL_TEXTURE_2D, 0);
    outputImage = new CudaGlImage(outputTexture, GL_TEXTURE_2D, 0);
    return kRunMainLoop;
}
