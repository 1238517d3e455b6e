#include "frame.h"

#include <GL/freeglut.h>
#include <GL/glu.h>

#include <cstdlib>

float animationTime = 0.0f;

namespace {
const FrameSettings* gSettings = nullptr;

// PELAGIC_FROZEN_CLOCK_MS=n holds the animation clock at n milliseconds, so
// that every frame shows the same moment (tests compare programs with it).
// Negative when the clock runs.
float readFrozenClock() {
    const char* text = std::getenv("PELAGIC_FROZEN_CLOCK_MS");
    if (!text || !*text) return -1.0f;
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    return *end == '\0' && ms >= 0.0 && ms < 1e12 ? float(ms) : -1.0f;
}

float gFrozenClock = -1.0f;
}  // namespace

void openWindow(int* argc, char** argv, const FrameSettings& settings) {
    gSettings = &settings;
    gFrozenClock = readFrozenClock();
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(settings.windowWidth, settings.windowHeight);
    // Xvfb has no window manager: without a position the window sits at (-1, -1).
    glutInitWindowPosition(0, 0);
    glutCreateWindow(settings.title);
}

void useFrameSettings(const FrameSettings& settings) { gSettings = &settings; }

void setupGlState() {
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void reshape(int width, int height) {
    const FrameSettings& s = *gSettings;
    // A minimised window reports height 0; keep the aspect ratio finite.
    if (height <= 0) height = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, double(width) / double(height), 1, s.farPlane);
    if (s.viewInProjection) {
        gluLookAt(s.eye.x, s.eye.y, s.eye.z, s.lookAtCentre.x, s.lookAtCentre.y, s.lookAtCentre.z, 0, 0,
                  1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    } else {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(s.eye.x, s.eye.y, s.eye.z, s.lookAtCentre.x, s.lookAtCentre.y, s.lookAtCentre.z, 0, 0,
                  1);
    }
}

void keyboard(unsigned char key, int, int) {
    if (key == 27 || key == 'q' || key == 'Q') std::exit(0);
}

void idle() {
    const float ms = gFrozenClock >= 0.0f ? gFrozenClock : float(glutGet(GLUT_ELAPSED_TIME));
    animationTime = ms * gSettings->clockFactor;
    glutPostRedisplay();
}

void windowStatus(int state) {
    // A window that cannot be seen gets no redraws: without this the idle
    // callback would keep one core busy drawing frames that no one sees. The
    // clock reads the elapsed time, so the animation has moved on when the
    // window shows again.
    glutIdleFunc(state == GLUT_HIDDEN || state == GLUT_FULLY_COVERED ? nullptr : idle);
}

void startOrtho() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, gSettings->orthoWidth, 0, gSettings->orthoHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void endOrtho() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}
