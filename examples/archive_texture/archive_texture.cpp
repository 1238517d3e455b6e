// archive_texture ARCHIVE MEMBER [FRAMES]
// Shows the image MEMBER (BMP, TGA, DDS, JPEG or PNG) of a ZIP or RAR archive
// in a GLUT window. Esc or q ends it; with FRAMES it ends by itself after
// that many frames.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "images/texture_loader.h"
#include "toolkit/extensions.h"
#include "vfs/rar_file_system.h"
#include "vfs/zip_file_system.h"

static GLuint texture = 0;
static long framesLeft = 0;

static void display() {
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);  // the whole window; texture rows are bottom-up, as GL's
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glutSwapBuffers();
    if (framesLeft > 0 && --framesLeft == 0) glutLeaveMainLoop();
}

static void keyboard(unsigned char key, int, int) {
    if (key == 27 || key == 'q') glutLeaveMainLoop();
}

static bool endsWith(const char* text, const char* tail) {
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && strcasecmp(text + n - m, tail) == 0;
}

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE.zip|ARCHIVE.rar MEMBER [FRAMES]\n", argv[0]);
        return 2;
    }
    framesLeft = argc > 3 ? std::atol(argv[3]) : 0;

    // The archive joins the process-wide chain of file sources; from now on
    // every getFile, and so every texture function, finds its members (a file
    // of the same name on disk still comes first).
    const bool added = endsWith(argv[1], ".rar") ? addRarFileSystem(argv[1]) : addZipFileSystem(argv[1]);
    if (!added) {
        std::fprintf(stderr, "%s is not a readable archive\n", argv[1]);
        return 1;
    }

    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(512, 512);
    glutCreateWindow("archive_texture");
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    // The toolkit's first call once a context is current: it fills the table
    // of GL entry points that the texture functions use.
    initExtensions();

    // A new texture object, owned by the caller; 0 if the member is missing
    // or not an image (the registry has then said why on standard error).
    texture = createTexture2D(false, argv[2]);
    if (texture == 0) return 1;
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::printf("showing %s (%d x %d) from %s\n", argv[2], width, height, argv[1]);

    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutIdleFunc(glutPostRedisplay);
    glutMainLoop();
    glDeleteTextures(1, &texture);
    return 0;
}
