#pragma once
// What huekeep and huecopy share beyond the frame: the textured scene (a
// teapot turning above a block inside a room), its rendering into the
// offscreen target and the arrow keys that turn it.
#include <GL/gl.h>

class RenderTarget;
class ShaderProgram;

struct HueScene {
    GLuint oakTexture = 0;
    GLuint blockTexture = 0;
    GLuint teapotTexture = 0;
};

// Degrees about z, changed in steps of 5 by the arrow keys.
extern float sceneAngle;

// The three scene textures, in the order oak, block, teapot; a file that
// cannot be loaded leaves its texture 0 and the surfaces untextured.
void loadSceneTextures(HueScene& scene);

void drawScene(const HueScene& scene);

// Draws the scene with `program` into `target` at the target's size.
void renderToTarget(RenderTarget& target, const ShaderProgram& program, const HueScene& scene);

// GLUT special-key callback: right and left arrows turn the scene.
void specialKey(int key, int x, int y);
