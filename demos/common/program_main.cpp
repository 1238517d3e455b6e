#include <GL/freeglut.h>

#include "program.h"

int main(int argc, char** argv) {
    int status = startProgram(&argc, argv);
    if (status != kRunMainLoop) return status;
    glutMainLoop();
    return 0;
}
