#include "gl_fixture.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

namespace {

std::string gWhy = "the GL environment did not run";

std::string makeGlutContext() {
    // freeglut calls exit(1) when it cannot open the display: probe first.
    Display* probe = XOpenDisplay(nullptr);
    if (!probe) return "cannot open X display (DISPLAY unset?)";
    XCloseDisplay(probe);
    int argc = 1;
    char arg0[] = "gltest";
    char* argv[] = {arg0, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    glutCreateWindow("gltest");  // never shown: no event loop runs
    return "";
}

class GLEnvironment : public ::testing::Environment {
    void SetUp() override { gWhy = makeGlutContext(); }
};

// Skipping here would report every test as passed; GLTest skips instead.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new GLEnvironment);

}  // namespace

const std::string& gltest::noContextReason() { return gWhy; }
