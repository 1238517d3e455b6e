// wavemesh: a 512 x 512 water surface animated by a kernel inside GL buffer
// objects and drawn with a sky reflection; a mouse drag turns it.
#include <GL/freeglut.h>

#include <cstdio>

#include "frame.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"

namespace {

Vector3 eye(-10, -10, 5);
const FrameSettings kFrame = {"OpenGL/CUDA interoperability: vertex buffers",
                              640, 480, 5000, eye, Vector3(0, 0, 0), true, 0.001f, 640, 480};

bool glslSupported() {
    return isExtensionSupported("GL_ARB_shading_language_100") && isExtensionSupported("GL_ARB_shader_objects") &&
           isExtensionSupported("GL_ARB_vertex_shader") && isExtensionSupported("GL_ARB_fragment_shader");
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

void mouse(int, int, int, int) {}
void motion(int, int) {}

}  // namespace

int main(int argc, char** argv) {
    openWindow(&argc, argv, kFrame);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutIdleFunc(idle);
    setupGlState();
    initExtensions();
    if (!glslSupported()) {
        std::printf("GLSL not supported\n");
        return 1;
    }
    glutMainLoop();
    return 0;
}
