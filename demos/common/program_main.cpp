#include <GL/freeglut.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "program.h"

namespace {

// PELAGIC_EXIT_AFTER_FRAMES=n ends the program with status 0 after n frames,
// as the exit keys do; the soak tests run a known number of frames with it.
// PELAGIC_FRAME_FILE=path keeps the number of frames shown so far in that
// file (rewritten after every buffer swap), so that a test can wait for the
// frames it needs instead of guessing how long they take.
long frameLimit = 0;
long framesDrawn = 0;
int frameFile = -1;

long readFrameLimit() {
    const char* text = std::getenv("PELAGIC_EXIT_AFTER_FRAMES");
    if (!text || !*text) return 0;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && n > 0 ? n : 0;
}

int openFrameFile() {
    const char* path = std::getenv("PELAGIC_FRAME_FILE");
    if (!path || !*path) return -1;
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void countedDisplay() {
    displayFrame();
    ++framesDrawn;
    if (frameFile >= 0) {
        // Fixed width, so a reader never sees a shorter number's leftovers.
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%20ld\n", framesDrawn);
        if (pwrite(frameFile, text, static_cast<size_t>(length), 0) != length) {
            close(frameFile);
            frameFile = -1;
        }
    }
    if (frameLimit > 0 && framesDrawn >= frameLimit) std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    int status = startProgram(&argc, argv);
    if (status != kRunMainLoop) return status;
    frameLimit = readFrameLimit();
    frameFile = openFrameFile();
    if (frameLimit > 0 || frameFile >= 0) glutDisplayFunc(countedDisplay);
    glutMainLoop();
    return 0;
}
