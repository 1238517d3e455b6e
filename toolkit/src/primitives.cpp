/*
 * Draws boxes, quads and a cube-map box in immediate mode under the current matrices and colour.
 * The box functions bind the texture, set culling, turn corner and size into a Box and send its
 * faces within one glBegin/glEnd pair; the notched shapes are pairs of drawBox calls. No state is
 * saved: textures stay bound, and culling is off after drawBox and drawOpenBox whatever it was
 * before. Boxes and plain quads use lengths as texture coordinates, so a repeating texture tiles
 * once per unit.
 */
#include "toolkit/primitives.h"

#include "toolkit/extensions.h"

namespace {

// The texture coordinate has to go first: glVertex3f emits the vertex with whatever coordinate and
// normal are current at that moment.
void vertex(float s, float t, float x, float y, float z) {
    glTexCoord2f(s, t);
    glVertex3f(x, y, z);
}

// Two opposite corners, plus the extents that serve as texture coordinates. With pos.x 1 and
// size.x 2, x runs from 1 to 3 while the texture runs from 0 to 2. A single negative extent
// reverses the winding of the faces.
struct Box {
    float x0, y0, z0, x1, y1, z1, sx, sy, sz;
    Box(const Vector3& pos, const Vector3& size)
        : x0(pos.x),
          y0(pos.y),
          z0(pos.z),
          x1(pos.x + size.x),
          y1(pos.y + size.y),
          z1(pos.z + size.z),
          sx(size.x),
          sy(size.y),
          sz(size.z) {}
};

// Faces in drawing order; `s` is +1 for outward normals, -1 for inward.
void faceZ1(const Box& b, float s) {
    // Corners run counter-clockwise seen from outside, as on the other five faces. The sign flips
    // the normal alone, not the winding.
    glNormal3f(0.0f, 0.0f, s);
    vertex(0.0f, 0.0f, b.x0, b.y0, b.z1);
    vertex(b.sx, 0.0f, b.x1, b.y0, b.z1);
    vertex(b.sx, b.sy, b.x1, b.y1, b.z1);
    vertex(0.0f, b.sy, b.x0, b.y1, b.z1);
}

void faceZ0(const Box& b, float s) {
    glNormal3f(0.0f, 0.0f, -s);
    vertex(b.sx, 0.0f, b.x1, b.y0, b.z0);
    vertex(0.0f, 0.0f, b.x0, b.y0, b.z0);
    vertex(0.0f, b.sy, b.x0, b.y1, b.z0);
    vertex(b.sx, b.sy, b.x1, b.y1, b.z0);
}

// On both X faces the first texture coordinate follows y and the second follows z.
void faceX0(const Box& b, float s) {
    glNormal3f(-s, 0.0f, 0.0f);
    vertex(0.0f, 0.0f, b.x0, b.y0, b.z0);
    vertex(0.0f, b.sz, b.x0, b.y0, b.z1);
    vertex(b.sy, b.sz, b.x0, b.y1, b.z1);
    vertex(b.sy, 0.0f, b.x0, b.y1, b.z0);
}

void faceX1(const Box& b, float s) {
    glNormal3f(s, 0.0f, 0.0f);
    vertex(0.0f, b.sz, b.x1, b.y0, b.z1);
    vertex(0.0f, 0.0f, b.x1, b.y0, b.z0);
    vertex(b.sy, 0.0f, b.x1, b.y1, b.z0);
    vertex(b.sy, b.sz, b.x1, b.y1, b.z1);
}

// On both Y faces the first texture coordinate follows x and the second follows z.
void faceY1(const Box& b, float s) {
    glNormal3f(0.0f, s, 0.0f);
    vertex(0.0f, b.sz, b.x0, b.y1, b.z1);
    vertex(b.sx, b.sz, b.x1, b.y1, b.z1);
    vertex(b.sx, 0.0f, b.x1, b.y1, b.z0);
    vertex(0.0f, 0.0f, b.x0, b.y1, b.z0);
}

void faceY0(const Box& b, float s) {
    glNormal3f(0.0f, -s, 0.0f);
    vertex(b.sx, b.sz, b.x1, b.y0, b.z1);
    vertex(0.0f, b.sz, b.x0, b.y0, b.z1);
    vertex(0.0f, 0.0f, b.x0, b.y0, b.z0);
    vertex(b.sx, 0.0f, b.x1, b.y0, b.z0);
}

// Which side counts as the back depends on glFrontFace; the faces here expect GL's default,
// counter-clockwise.
void setCulling(bool cull) {
    if (cull) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

void cubeVertex(float x, float y, float z) {
    glTexCoord3f(x, y, z);
    glVertex3f(x, y, z);
}

}  // namespace

void drawBox(const Vector3& pos, const Vector3& size, GLuint texture, bool cull) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    setCulling(cull);
    const Box b(pos, size);
    // With culling off the normals point inward, which lights the walls for a viewer inside the
    // box.
    const float s = cull ? 1.0f : -1.0f;
    glBegin(GL_QUADS);
    faceZ1(b, s);
    faceZ0(b, s);
    faceX0(b, s);
    faceX1(b, s);
    faceY1(b, s);
    faceY0(b, s);
    glEnd();
    if (cull) glDisable(GL_CULL_FACE);
}

// Leaves out the face at pos.z, and keeps outward normals even without culling. GL_TEXTURE_2D is
// not enabled here, so the caller must have it on.
void drawOpenBox(const Vector3& pos, const Vector3& size, GLuint texture, bool cull) {
    glBindTexture(GL_TEXTURE_2D, texture);
    setCulling(cull);
    const Box b(pos, size);
    glBegin(GL_QUADS);
    faceZ1(b, 1.0f);
    faceX0(b, 1.0f);
    faceX1(b, 1.0f);
    faceY1(b, 1.0f);
    faceY0(b, 1.0f);
    glEnd();
    if (cull) glDisable(GL_CULL_FACE);
}

// L shape in the XZ plane. Size (4, 3, 2) gives a 4x3x1 slab and a 2x3x1 block at offset (2, 0,
// 1), leaving the low-x, high-z quarter empty.
void drawNotchedBoxXZ(const Vector3& pos, const Vector3& size, GLuint texture) {
    drawBox(pos, Vector3(size.x, size.y, size.z / 2), texture, true);
    drawBox(Vector3(pos.x + size.x / 2, pos.y, pos.z + size.z / 2),
            Vector3(size.x / 2, size.y, size.z / 2), texture, true);
}

// The right-hand block has full height, so it shares the lower right quarter with the base.
void drawNotchedBoxXY(const Vector3& pos, const Vector3& size, GLuint texture) {
    drawBox(pos, Vector3(size.x, size.y / 2, size.z), texture, true);
    drawBox(Vector3(pos.x + size.x / 2, pos.y, pos.z), Vector3(size.x / 2, size.y, size.z), texture,
            true);
}

// Same outline as drawNotchedBoxXY, but the block starts at half height and only touches the base.
void drawNotchedBoxXYSplit(const Vector3& pos, const Vector3& size, GLuint texture) {
    drawBox(pos, Vector3(size.x, size.y / 2, size.z), texture, true);
    drawBox(Vector3(pos.x + size.x / 2, pos.y + size.y / 2, pos.z),
            Vector3(size.x / 2, size.y / 2, size.z), texture, true);
}

// Sends no normal, so the current one applies. The corners run clockwise seen from +z, which makes
// -z the front side.
void drawQuad(const Vector3& pos, const Vector2& size, GLuint texture) {
    const float x0 = pos.x, y0 = pos.y, z0 = pos.z;
    const float w = size.x, h = size.y;
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    vertex(w, 0.0f, x0 + w, y0, z0);
    vertex(0.0f, 0.0f, x0, y0, z0);
    vertex(0.0f, h, x0, y0 + h, z0);
    vertex(w, h, x0 + w, y0 + h, z0);
    glEnd();
}

// Centred on the origin, so each corner position doubles as the lookup direction.
// GL_TEXTURE_CUBE_MAP stays enabled and takes precedence over GL_TEXTURE_2D on the same unit.
void drawCubeMapBox(const Vector3& halfSize, GLuint texture) {
    const float hx = halfSize.x, hy = halfSize.y, hz = halfSize.z;
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glBegin(GL_QUADS);
    glNormal3f(0.0f, 0.0f, 1.0f);
    cubeVertex(-hx, -hy, hz);
    cubeVertex(hx, -hy, hz);
    cubeVertex(hx, hy, hz);
    cubeVertex(-hx, hy, hz);
    glNormal3f(0.0f, 0.0f, -1.0f);
    cubeVertex(hx, -hy, -hz);
    cubeVertex(-hx, -hy, -hz);
    cubeVertex(-hx, hy, -hz);
    cubeVertex(hx, hy, -hz);
    glNormal3f(-1.0f, 0.0f, 0.0f);
    cubeVertex(-hx, -hy, -hz);
    cubeVertex(-hx, -hy, hz);
    cubeVertex(-hx, hy, hz);
    cubeVertex(-hx, hy, -hz);
    glNormal3f(1.0f, 0.0f, 0.0f);
    cubeVertex(hx, -hy, hz);
    cubeVertex(hx, -hy, -hz);
    cubeVertex(hx, hy, -hz);
    cubeVertex(hx, hy, hz);
    glNormal3f(0.0f, 1.0f, 0.0f);
    cubeVertex(-hx, hy, hz);
    cubeVertex(hx, hy, hz);
    cubeVertex(hx, hy, -hz);
    cubeVertex(-hx, hy, -hz);
    glNormal3f(0.0f, -1.0f, 0.0f);
    cubeVertex(hx, -hy, hz);
    cubeVertex(-hx, -hy, hz);
    cubeVertex(-hx, -hy, -hz);
    cubeVertex(hx, -hy, -hz);
    glEnd();
}

// The corners are o, o+e1, o+e1+e2 and o+e2, with the front towards cross(e1, e2). Parallel or
// zero edges draw nothing.
void drawTangentQuad(const Vector3& o, const Vector3& e1, const Vector3& e2) {
    Vector3 n = cross(e1, e2);
    // Normalising the zero vector would leave a NaN current normal behind
    // for whatever is drawn next.
    if (n.lengthSq() == 0.0f) return;
    n.normalize();
    const Vector3 p1 = o + e1;
    const Vector3 p2 = p1 + e2;
    const Vector3 p3 = o + e2;
    glBegin(GL_QUADS);
    glNormal3fv(n);
    // Set once, these stay current for all four vertices.
    if (ext::glMultiTexCoord3fARB) {
        ext::glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1.0f, 0.0f, 0.0f);
        ext::glMultiTexCoord3fARB(GL_TEXTURE2_ARB, 0.0f, 1.0f, 0.0f);
    }
    glTexCoord2f(0.0f, 0.0f);
    glVertex3fv(o);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3fv(p1);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3fv(p2);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3fv(p3);
    glEnd();
}
