#pragma once
// Immediate-mode primitives with texture coordinates in world units: with a
// repeating wrap mode a texture repeats once per unit of length.
//
// The GL state each function leaves behind is part of its contract and is
// noted with it.
#include <GL/gl.h>

#include "toolkit/math.h"

// Axis-aligned box from `pos` (minimum corner) over `size`. Every face is
// wound counter-clockwise seen from outside. With `cull` the normals point
// outward and back faces are culled while the box is drawn; without it the
// normals point inward (a room seen from inside) and nothing is culled.
// Leaves GL_TEXTURE_2D enabled with `texture` bound, GL_CULL_FACE disabled
// and, with `cull`, the cull face set to GL_BACK.
void drawBox(const Vector3& pos, const Vector3& size, GLuint texture, bool cull);

// The box without its z = pos.z face. Normals always point outward; `cull`
// only decides the culling. Binds `texture` but does not enable GL_TEXTURE_2D.
void drawOpenBox(const Vector3& pos, const Vector3& size, GLuint texture, bool cull);

// Boxes with one quarter cut away, each drawn as two culled boxes that start
// their texture coordinates at their own corners.
// Missing: the quarter at low x and high z.
void drawNotchedBoxXZ(const Vector3& pos, const Vector3& size, GLuint texture);
// Missing: low x, high y. The high-x half is one box over the full height,
// so its texture runs on without a seam.
void drawNotchedBoxXY(const Vector3& pos, const Vector3& size, GLuint texture);
// The same outline as drawNotchedBoxXY, from two boxes that do not overlap.
void drawNotchedBoxXYSplit(const Vector3& pos, const Vector3& size, GLuint texture);

// A rectangle in the plane z = pos.z, wound clockwise seen from +z (it faces
// -z), without a normal. Binds `texture` to GL_TEXTURE_2D, enables nothing.
void drawQuad(const Vector3& pos, const Vector2& size, GLuint texture);

// The box from -halfSize to +halfSize with outward normals; each vertex's
// texture coordinate is its own position, so the cube map is sampled in the
// vertex's direction. Leaves GL_TEXTURE_CUBE_MAP enabled with `texture`
// bound; culling is not touched.
void drawCubeMapBox(const Vector3& halfSize, GLuint texture);

// The parallelogram o, o + e1, o + e1 + e2, o + e2 with the normal
// normalize(cross(e1, e2)), the tangent (1, 0, 0) on texture unit 1 and the
// binormal (0, 1, 0) on unit 2. Parallel edges span no area and give no
// normal: nothing is drawn and no GL state changes.
void drawTangentQuad(const Vector3& o, const Vector3& e1, const Vector3& e2);
