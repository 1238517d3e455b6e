#pragma once
// The frame that huekeep, huecopy and wavemesh share: the window, the fixed GL
// state, the reshape, keyboard and idle callbacks and the 2D overlay. Each
// program fills a FrameSettings with its own values and registers the
// callbacks itself, in its own order.
#include "toolkit/math.h"

struct FrameSettings {
    const char* title;
    int windowWidth;
    int windowHeight;
    double farPlane;
    Vector3 eye;
    Vector3 lookAtCentre;
    // wavemesh keeps the viewing transform in the projection matrix.
    bool viewInProjection;
    float clockFactor;
    // Size of the offscreen image that startOrtho maps to (hue programs).
    int orthoWidth;
    int orthoHeight;
};

// Written by idle() from the elapsed time.
extern float animationTime;

// glutInit, display mode, window size and creation; `settings` must outlive
// the program (the callbacks read it).
void openWindow(int* argc, char** argv, const FrameSettings& settings);
// Makes `settings` current without a window of its own (tests).
void useFrameSettings(const FrameSettings& settings);
void setupGlState();
void reshape(int width, int height);
void keyboard(unsigned char key, int x, int y);
void idle();
// GLUT's window status callback: stops the idle redraws while the window is
// hidden or fully covered and resumes them once any of it shows again.
void windowStatus(int state);
void startOrtho();
void endOrtho();
