/*
 * Draws the textured scene that the hue programs filter, and renders it into an offscreen target.
 * The picture depends on two globals: sceneAngle, set by the arrow keys, and animationTime, which
 * turns the teapot. drawScene multiplies onto the current modelview matrix, so reshape must have
 * set up the view beforehand, as renderToTarget does.
 */
#include "hue_scene.h"

#include <GL/freeglut.h>

#include "frame.h"
#include "images/texture_loader.h"
#include "toolkit/primitives.h"
#include "toolkit/render_target.h"
#include "toolkit/shader_program.h"

float sceneAngle = 0;

void loadSceneTextures(HueScene& scene) {
    scene.oakTexture = createTexture2D(true, "../../Textures/oak.bmp");
    scene.blockTexture = createTexture2D(true, "../../Textures/block.bmp");
    scene.teapotTexture = createTexture2D(true, "../../Textures/Oxidated.jpg");
}

void drawScene(const HueScene& scene) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glRotatef(sceneAngle, 0, 0, 1);
    drawBox(Vector3(-5, -5, 0), Vector3(10, 10, 3), scene.blockTexture, false);  // the room, from inside
    drawBox(Vector3(3, 2, 0.5f), Vector3(1, 2, 2), scene.oakTexture, true);      // a block, from outside
    glBindTexture(GL_TEXTURE_2D, scene.teapotTexture);
    glTranslatef(0.2f, 1, 1.5f);
    // The factors are degrees per unit of animationTime: at 2.0 the teapot has turned 90.6 degrees
    // about x and 114.4 about y.
    glRotatef(float(double(animationTime) * 45.3), 1, 0, 0);
    glRotatef(float(double(animationTime) * 57.2), 0, 1, 0);
    glutSolidTeapot(0.3);
    glPopMatrix();
}

void renderToTarget(RenderTarget& target, const ShaderProgram& program, const HueScene& scene) {
    glBindTexture(GL_TEXTURE_2D, 0);
    program.bind();
    target.bind();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Sets viewport and aspect ratio from the target instead of the window. reshape reads the
    // current FrameSettings, so openWindow or useFrameSettings must have run.
    reshape(target.getWidth(), target.getHeight());
    drawScene(scene);
    target.unbind(false, GL_TEXTURE_2D);
    ShaderProgram::unbind();
}

void specialKey(int key, int, int) {
    if (key == GLUT_KEY_RIGHT) sceneAngle += 5;
    if (key == GLUT_KEY_LEFT) sceneAngle -= 5;
    glutPostRedisplay();
}
