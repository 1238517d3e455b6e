// huekeep: a textured scene rendered offscreen at 640 x 480 and shown through the
// hue-isolation kernel.
#include <GL/freeglut.h>

#include "frame.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"

namespace {

// Opens a window, registers the GLUT callbacks and enters the main loop, where display only clears
// the window and swaps its buffers. openWindow has to come first, since GLUT attaches callbacks to
// the current window and GL calls need its context.
const char* const kRequiredExtensions =
    "GL_ARB_shading_language_100 GL_ARB_shader_objects EXT_framebuffer_object ARB_texture_rectangle";

Vector3 eye(-0.5f, -0.5f, 1.5f);
// Stays below eye, which has to be constructed before this initialiser reads it.
const FrameSettings kFrame = {"OpenGL edge detect effect with ARB_texture_rectangle",
                              640, 480, 60, eye, Vector3(3, 3, 1), false, 0.004f, 640, 480};

float sceneAngle = 0;

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

void specialKey(int key, int, int) {
    if (key == GLUT_KEY_RIGHT) sceneAngle += 5;
    if (key == GLUT_KEY_LEFT) sceneAngle -= 5;
}

}  // namespace

int main(int argc, char** argv) {
    openWindow(&argc, argv, kFrame);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutSpecialFunc(specialKey);
    glutIdleFunc(idle);
    setupGlState();
    initExtensions();
    requireExtensions(kRequiredExtensions);
    glutMainLoop();
    return 0;
}
