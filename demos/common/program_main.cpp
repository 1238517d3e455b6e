#include <GL/freeglut.h>

#include <cerrno>
#include <cstdlib>

#include "program.h"

namespace {

// PELAGIC_EXIT_AFTER_FRAMES=n ends the program with status 0 after n frames,
// as the exit keys do; the soak tests run a known number of frames with it.
long frameLimit = 0;
long framesDrawn = 0;

long readFrameLimit() {
    const char* text = std::getenv("PELAGIC_EXIT_AFTER_FRAMES");
    if (!text || !*text) return 0;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && n > 0 ? n : 0;
}

void countedDisplay() {
    displayFrame();
    if (++framesDrawn >= frameLimit) std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    int status = startProgram(&argc, argv);
    if (status != kRunMainLoop) return status;
    frameLimit = readFrameLimit();
    if (frameLimit > 0) glutDisplayFunc(countedDisplay);
    glutMainLoop();
    return 0;
}
