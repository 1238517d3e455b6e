/*
 * Saves the current GLUT window's front buffer as an uncompressed TGA file, an 18-byte header
 * followed by the pixels. The image is read into one heap block before the file is opened, so an
 * unusable window size or a failed allocation leaves an existing file untouched.
 */
#include "images/screenshot.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/checked.h"

namespace {

// Writes all of `size` bytes (the write may be split); false on an error.
bool writeAll(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

bool saveScreenshot(const char* path) {
    if (!path) return false;
    const int w = glutGet(GLUT_WINDOW_WIDTH), h = glutGet(GLUT_WINDOW_HEIGHT);
    if (w <= 0 || h <= 0) return false;
    size_t size = 0;
    if (!support::mulSize(size_t(w), size_t(h), 3, size)) return false;
    auto* pixels = static_cast<uint8_t*>(std::malloc(size));
    if (!pixels) return false;

    GLint oldRead = 0, oldPack = 0;
    glGetIntegerv(GL_READ_BUFFER, &oldRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &oldPack);
    glReadBuffer(GL_FRONT);
    // Rows are packed without padding to match size: at width 5 a row is 15 bytes, and an
    // alignment of 4 would make GL write 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);  // bottom row first
    glPixelStorei(GL_PACK_ALIGNMENT, oldPack);
    glReadBuffer(GLenum(oldRead));

    // Uncompressed true colour, 24 bits, bottom-up, no id field or colour map.
    uint8_t header[18] = {};
    header[2] = 2;
    // Low byte first: a width of 800 is stored as 32, 3.
    header[12] = uint8_t(w);
    header[13] = uint8_t(w >> 8);
    header[14] = uint8_t(h);
    header[15] = uint8_t(h >> 8);
    header[16] = 24;

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::free(pixels);
        return false;
    }
    for (size_t i = 0; i < size; i += 3) {
        const uint8_t red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    const bool written = writeAll(fd, header, sizeof header) && writeAll(fd, pixels, size);
    // close can report a delayed write error, so it counts towards the result.
    const bool closed = ::close(fd) == 0;
    std::free(pixels);
    return written && closed;
}
