// The primitives drawn into a float render target through a probe shader
// that shows their normals and texture coordinates.
#include <cmath>
#include <vector>

#include "toolkit/primitives.h"
#include "toolkit_gl_fixture.h"

namespace {

using toolkit_test::Probe;
using toolkit_test::ProbeScene;
using toolkit_test::Show;
using toolkit_test::ToolkitGL;

// Draws the toolkit's shapes off screen and checks which surfaces show, what normals and texture
// coordinates they carry, and what GL state the draw calls leave behind. A test sets a view, turns
// an object point into a pixel with ProbeScene::sample, and hands a draw lambda to render, which
// draws once for one attribute and reads that pixel back. In the result, alpha 1 means drawn and
// alpha 0 untouched. Where the outline matters, compareOutline checks the whole image instead. The
// last test leaves the probe shader aside and checks a matrix through the fixed pipeline.
void expectNear(const Vector3& got, const Vector3& want, float tolerance, const char* what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// One outward face direction of an axis-aligned box.
struct Face {
    const char* name;
    Vector3 normal;
    int axis;          // 0 x, 1 y, 2 z
    int sAxis, tAxis;  // the coordinates that s and t follow
};

// s and t follow the two coordinates other than the face's own axis, in ascending order, and
// opposite faces share the same pair. Texture coordinates are therefore not mirrored between, say,
// +x and -x.
const Face kFaces[] = {
    {"+z", Vector3(0, 0, 1), 2, 0, 1},  {"-z", Vector3(0, 0, -1), 2, 0, 1},
    {"-x", Vector3(-1, 0, 0), 0, 1, 2}, {"+x", Vector3(1, 0, 0), 0, 1, 2},
    {"+y", Vector3(0, 1, 0), 1, 0, 2},  {"-y", Vector3(0, -1, 0), 1, 0, 2},
};

float component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The conditional yields a reference to the chosen member because all its branches are float
// lvalues, so the assignment writes into v itself. As in component, an axis other than 0 or 1
// means z.
void setComponent(Vector3& v, int axis, float value) {
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value;
}

class Primitives : public ToolkitGL {
protected:
    void SetUp() override {
        ToolkitGL::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be tested here before any GL object is made. When this returns early, scene stays
        // null and texture stays 0, which TearDown copes with.
        if (IsSkipped() || HasFatalFailure()) return;
        scene = std::make_unique<ProbeScene>(dir);
        ASSERT_TRUE(scene->ok) << scene->program.getLog();
        // Only a name is reserved and no image is uploaded. That is enough here, since the tests
        // check the binding and the coordinates, not texels.
        glGenTextures(1, &texture);
    }
    void TearDown() override {
        if (texture) glDeleteTextures(1, &texture);
        // The scene is destroyed before the base TearDown runs, so its destructor still finds
        // whatever the base fixture keeps up.
        scene.reset();
        ToolkitGL::TearDown();
    }

    // A point on the face of the box (pos, size) with outward normal
    // face.normal, at fractions (0.3, 0.7) along its s and t axes; with
    // `opposite`, the same point on the parallel face.
    static Vector3 facePoint(const Face& face, const Vector3& pos, const Vector3& size, bool opposite) {
        // For the +z face of the box at (1, 2, 3) with size (10, 6, 4) this gives x = 1 + 0.3 * 10
        // = 4, y = 2 + 0.7 * 6 = 6.2 and z = 3 + 4 = 7, or z = 3 with `opposite`. The unequal,
        // off-centre fractions make swapped or mirrored coordinates show up as wrong values.
        Vector3 p = pos;
        setComponent(p, face.sAxis, component(pos, face.sAxis) + 0.3f * component(size, face.sAxis));
        setComponent(p, face.tAxis, component(pos, face.tAxis) + 0.7f * component(size, face.tAxis));
        // The inequality acts as an exclusive or: a positive normal selects the high side, and
        // `opposite` flips the choice.
        const bool high = (component(face.normal, face.axis) > 0) != opposite;
        setComponent(p, face.axis, component(pos, face.axis) + (high ? component(size, face.axis) : 0));
        return p;
    }

    // World-unit texture coordinates start at the minimum corner.
    static Vector3 expectedTexCoord(const Face& face, const Vector3& at, const Vector3& pos) {
        // The point (4, 6.2, 7) on the +z face of a box at (1, 2, 3) should read (3, 4.2, 0):
        // distances in object units, not fractions of the face.
        return Vector3(component(at, face.sAxis) - component(pos, face.sAxis),
                       component(at, face.tAxis) - component(pos, face.tAxis), 0);
    }

    // The draw callable runs once per call, so a test that wants two attributes of one pixel draws
    // twice. Any GL state the draw depends on therefore belongs inside the callable. The pixel has
    // to be read between begin and end.
    template <class Draw>
    Probe render(Show show, int px, int py, Draw draw) {
        scene->begin(show);
        draw();
        const Probe p = ProbeScene::read(px, py);
        scene->end();
        return p;
    }

    std::unique_ptr<ProbeScene> scene;
    GLuint texture = 0;
};

TEST_F(Primitives, BoxNormalsCullingAndWorldUnitTexCoords) {
    const Vector3 pos(1, 2, 3), size(10, 6, 4);
    // The middle of the box, pos + size / 2, so that half an extent from here reaches a face on
    // each axis.
    const Vector3 center(6, 5, 5);
    for (const Face& face : kFaces) {
        const float half = component(size, face.axis) / 2;
        for (bool cull : {true, false}) {
            for (bool inside : {false, true}) {
                SCOPED_TRACE(std::string(face.name) + (cull ? " cull" : " no cull") +
                             (inside ? " near plane inside the box" : " from outside"));
                // From inside, the near face is clipped away and the opposite
                // face is seen from within.
                scene->view(face.normal, center, inside ? -(half - 0.5f) : -20.0f);
                // Later expectations use s.at, the point that belongs to the chosen pixel, rather
                // than the requested point, because the two need not coincide exactly.
                const ProbeScene::Sample s = ProbeScene::sample(facePoint(face, pos, size, inside));
                auto draw = [&] {
                    // The state is set to the reverse of what drawBox needs: front faces culled,
                    // and culling off when it should be on or on when it should be off. A correct
                    // image then proves that drawBox sets these itself. It happens inside the
                    // lambda because the second render needs the same start.
                    glCullFace(GL_FRONT);
                    if (cull)
                        glDisable(GL_CULL_FACE);
                    else
                        glEnable(GL_CULL_FACE);
                    drawBox(pos, size, texture, cull);
                };
                const Probe n = render(Show::normal, s.px, s.py, draw);
                EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
                EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
                EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), GLint(texture));
                if (cull) {
                    EXPECT_EQ(getInt(GL_CULL_FACE_MODE), GL_BACK);
                }
                if (cull && inside) {
                    EXPECT_EQ(n.a, 0.0f) << "a back face seen from inside must be culled";
                    continue;
                }
                ASSERT_EQ(n.a, 1.0f) << "face not drawn";
                // Outward with culling; inward (towards a viewer inside) without.
                const Vector3 want = cull ? face.normal : (inside ? face.normal : -1.0f * face.normal);
                // Zero tolerance works because the normals consist of 0 and 1 or -1, the same at
                // every vertex of a face. Without culling, a viewer on the +x side expects (-1, 0,
                // 0) on the near face, and (1, 0, 0) from inside, where the -x face is the one in
                // view.
                expectNear(n.xyz(), want, 0.0f, "normal");
                const Probe tc = render(Show::texCoord0, s.px, s.py, draw);
                expectNear(tc.xyz(), expectedTexCoord(face, s.at, pos), 0.01f, "texture coordinate");
                glDisable(GL_TEXTURE_2D);
            }
        }
    }
}

TEST_F(Primitives, OpenBoxHasNoLowZFaceAndAlwaysOutwardNormals) {
    const Vector3 pos(-4, -3, -2), size(8, 6, 4);
    const Vector3 center(0, 0, 0);
    for (bool cull : {true, false}) {
        for (const Face& face : kFaces) {
            SCOPED_TRACE(std::string(face.name) + (cull ? " cull" : " no cull"));
            scene->view(face.normal, center);
            const ProbeScene::Sample s = ProbeScene::sample(facePoint(face, pos, size, false));
            auto draw = [&] { drawOpenBox(pos, size, texture, cull); };
            const Probe n = render(Show::normal, s.px, s.py, draw);
            // Unlike drawBox, which leaves 2D texturing enabled, drawOpenBox must switch it off
            // again, though the texture stays bound.
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
            EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
            EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), GLint(texture));
            if (face.normal.z < 0) {
                // Through the missing face: the far face from inside, culled
                // or with its normal pointing away from the viewer.
                if (cull) {
                    EXPECT_EQ(n.a, 0.0f);
                } else {
                    ASSERT_EQ(n.a, 1.0f);
                    expectNear(n.xyz(), Vector3(0, 0, 1), 0.0f, "normal of the far face");
                }
                continue;
            }
            ASSERT_EQ(n.a, 1.0f);
            expectNear(n.xyz(), face.normal, 0.0f, "normal");
            const Probe tc = render(Show::texCoord0, s.px, s.py, draw);
            expectNear(tc.xyz(), expectedTexCoord(face, s.at, pos), 0.01f, "texture coordinate");
        }
    }
}

TEST_F(Primitives, QuadFacesMinusZAndKeepsTheCurrentNormal) {
    const Vector3 pos(-3, -2, 1);
    const Vector2 size(5, 4);
    // Back-face culling stays on for the whole test, so visibility alone tells which way the quad
    // is wound.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // The current normal is GL state that persists until it is set again, so the quad shows this
    // value only if drawQuad sends no normal of its own. The vector is not of unit length, which
    // would also reveal a normalisation, and its parts are exact in binary.
    glNormal3f(0.25f, 0.5f, 0.75f);
    for (float side : {1.0f, -1.0f}) {
        scene->view(Vector3(0, 0, side), Vector3(0, 0, 0));
        const ProbeScene::Sample s = ProbeScene::sample(Vector3(-1.5f, 1.0f, 1.0f));
        auto draw = [&] { drawQuad(pos, size, texture); };
        const Probe n = render(Show::normal, s.px, s.py, draw);
        if (side > 0) {
            EXPECT_EQ(n.a, 0.0f) << "seen from +z the quad is a back face";
            continue;
        }
        ASSERT_EQ(n.a, 1.0f) << "seen from -z the quad is a front face";
        expectNear(n.xyz(), Vector3(0.25f, 0.5f, 0.75f), 0.0f, "normal");
        const Probe tc = render(Show::texCoord0, s.px, s.py, draw);
        expectNear(tc.xyz(), Vector3(s.at.x - pos.x, s.at.y - pos.y, 0), 0.01f, "texture coordinate");
    }
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), GLint(texture));
}

TEST_F(Primitives, CubeMapBoxSamplesInTheVertexDirection) {
    GLuint cube = 0;
    glGenTextures(1, &cube);
    const Vector3 half(5, 4, 3);
    // The same box as `half` describes, in the corner and size form that facePoint takes: pos is
    // -half and size is twice half.
    const Vector3 pos(-5, -4, -3), size(10, 8, 6);
    glEnable(GL_CULL_FACE);  // outward faces are front faces, so all stay visible
    for (const Face& face : kFaces) {
        SCOPED_TRACE(face.name);
        scene->view(face.normal, Vector3(0, 0, 0));
        const ProbeScene::Sample s = ProbeScene::sample(facePoint(face, pos, size, false));
        auto draw = [&] { drawCubeMapBox(half, cube); };
        const Probe n = render(Show::normal, s.px, s.py, draw);
        ASSERT_EQ(n.a, 1.0f);
        expectNear(n.xyz(), face.normal, 0.0f, "normal");
        const Probe tc = render(Show::texCoord0, s.px, s.py, draw);
        // The coordinate is the position relative to the box centre, with all three parts checked,
        // because a cube map is looked up by direction.
        expectNear(tc.xyz(), s.at, 0.01f, "texture coordinate");
    }
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_CUBE_MAP), GLint(cube));
    glDisable(GL_TEXTURE_CUBE_MAP);
    glDeleteTextures(1, &cube);
}

TEST_F(Primitives, TangentQuadCarriesItsFrame) {
    // The edges are deliberately not perpendicular. Their cross product is (0, 0, 12), which gives
    // the +z normal, and e1 scaled to unit length is the tangent. The binormal must come out as
    // (0, 1, 0), perpendicular to both, and not as the direction of e2.
    const Vector3 o(-2, -2, 0), e1(4, 0, 0), e2(1, 3, 0);
    scene->view(Vector3(0, 0, 1), Vector3(0, 0, 0));
    const ProbeScene::Sample s = ProbeScene::sample(Vector3(0.5f, 0.5f, 0));
    auto draw = [&] { drawTangentQuad(o, e1, e2); };
    const Probe n = render(Show::normal, s.px, s.py, draw);
    ASSERT_EQ(n.a, 1.0f);
    expectNear(n.xyz(), Vector3(0, 0, 1), 0.0f, "normal");
    expectNear(render(Show::texCoord1, s.px, s.py, draw).xyz(), Vector3(1, 0, 0), 0.0f, "tangent");
    expectNear(render(Show::texCoord2, s.px, s.py, draw).xyz(), Vector3(0, 1, 0), 0.0f, "binormal");
    // Unit-0 coordinates run over the parallelogram: at = o + u e1 + v e2.
    const float v = (s.at.y - o.y) / 3.0f;
    // Solving for v first works because e1 has no y part; the x shift that e2 adds is then taken
    // off. For the point (0.5, 0.5), v = 2.5 / 3 = 0.833 and u = (2.5 - 0.833) / 4 = 0.417.
    const float u = (s.at.x - o.x - v * 1.0f) / 4.0f;
    expectNear(render(Show::texCoord0, s.px, s.py, draw).xyz(), Vector3(u, v, 0), 0.01f,
               "texture coordinate");
}

TEST_F(Primitives, TangentQuadWithParallelEdgesDrawsNothing) {
    // A value other than GL's initial normal (0, 0, 1), so the check at the end can tell an
    // untouched normal from a reset one. The edges (4, 4, 0) and (2, 2, 0) have a zero cross
    // product, which cannot be normalised.
    glNormal3f(0, 1, 0);
    scene->view(Vector3(0, 0, 1), Vector3(0, 0, 0));
    const Probe p = render(Show::normal, 32, 32, [] {
        drawTangentQuad(Vector3(-2, -2, 0), Vector3(4, 4, 0), Vector3(2, 2, 0));
    });
    EXPECT_EQ(p.a, 0.0f);
    GLfloat normal[4] = {};
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[1], 1.0f) << "the current normal must not turn into NaN";
    EXPECT_EQ(normal[2], 0.0f);
}

// Which pixels a draw covers, and the expected outline from the object
// point each pixel centre shows.
template <class Draw, class Inside>
void compareOutline(ProbeScene& scene, float planeZ, Draw draw, Inside inside, std::vector<int>* mask) {
    scene.begin(Show::normal);
    draw();
    std::vector<float> pixels(ProbeScene::size * ProbeScene::size * 4);
    glReadPixels(0, 0, ProbeScene::size, ProbeScene::size, GL_RGBA, GL_FLOAT, pixels.data());
    scene.end();
    GLdouble model[16], proj[16], wx, wy, wz;
    GLint vp[4] = {0, 0, ProbeScene::size, ProbeScene::size};
    // The matrices are read after end(), so this relies on the view still being loaded at that
    // point.
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    gluProject(0, 0, planeZ, model, proj, vp, &wx, &wy, &wz);  // the depth of the plane
    int mismatches = 0;
    for (int py = 0; py < ProbeScene::size; ++py) {
        for (int px = 0; px < ProbeScene::size; ++px) {
            GLdouble ox, oy, oz;
            // The half pixel addresses the centre of the pixel, and wz puts the point on the plane
            // being tested. Both the window y here and the rows from glReadPixels count from the
            // bottom, so no flip is needed.
            gluUnProject(px + 0.5, py + 0.5, wz, model, proj, vp, &ox, &oy, &oz);
            const bool covered = pixels[(py * ProbeScene::size + px) * 4 + 3] == 1.0f;
            mask->push_back(covered);
            // Mismatches are counted and reported once, so a wrong outline gives one failure
            // rather than one per pixel.
            if (covered != inside(Vector3(float(ox), float(oy), float(oz)))) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Primitives, NotchedBoxesMissTheirQuarter) {
    const Vector3 pos(-6, -6, -1), size(12, 12, 2);
    auto inBox = [&](float a, float lo, float extent) { return a > lo && a < lo + extent; };
    std::vector<int> xy, split, xz;

    scene->view(Vector3(0, 0, 1), Vector3(0, 0, 0));
    auto outlineXY = [&](const Vector3& p) {
        return inBox(p.x, pos.x, size.x) && inBox(p.y, pos.y, size.y) && !(p.x < 0 && p.y > 0);
    };
    compareOutline(
        *scene, 1, [&] { drawNotchedBoxXY(pos, size, texture); }, outlineXY, &xy);
    compareOutline(
        *scene, 1, [&] { drawNotchedBoxXYSplit(pos, size, texture); }, outlineXY, &split);
    // The two variants must cover identical pixels; only their texture coordinates differ, as the
    // end of this test shows.
    EXPECT_EQ(xy, split);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));

    scene->view(Vector3(0, 1, 0), Vector3(0, 0, 0));
    compareOutline(
        *scene, 0, [&] { drawNotchedBoxXZ(pos, size, texture); },
        [&](const Vector3& p) {
            return inBox(p.x, pos.x, size.x) && inBox(p.z, pos.z, size.z) && !(p.x < 0 && p.z > 0);
        },
        &xz);

    // In the upper right quarter the one-piece half runs its t coordinate on
    // from the bottom, the split one starts again at the middle.
    scene->view(Vector3(0, 0, 1), Vector3(0, 0, 0));
    // At y = 3 the one-piece t is 3 - (-6) = 9, while the split one counts from y = 0 and gives 3.
    // In both, s would count from x = 0, the left edge of the second box.
    const ProbeScene::Sample s = ProbeScene::sample(Vector3(3, 3, 1));
    const Probe whole =
        render(Show::texCoord0, s.px, s.py, [&] { drawNotchedBoxXY(pos, size, texture); });
    const Probe parts =
        render(Show::texCoord0, s.px, s.py, [&] { drawNotchedBoxXYSplit(pos, size, texture); });
    EXPECT_NEAR(whole.g, s.at.y - pos.y, 0.01f);
    EXPECT_NEAR(parts.g, s.at.y, 0.01f);
    EXPECT_NEAR(whole.r, s.at.x, 0.01f) << "s starts at the second box's own corner";
    glDisable(GL_TEXTURE_2D);
}

TEST_F(Primitives, Matrix3GlArrayTurnsXIntoY) {
    float m[16];
    // glLoadMatrixf reads the array column by column. A quarter turn must take +x to +y; a
    // transposed array would take it to -y and light pixel (32, 16) instead.
    Matrix3::rotateZ(static_cast<float>(M_PI / 2)).getGlMatrix(m);
    ShaderProgram::unbind();
    scene->target.bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Only the colour buffer is cleared, so the depth test is switched off to keep old depth
    // values from hiding the point.
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_POINTS);
    glVertex3f(0.5f, 0, 0);
    glEnd();
    // (0.5, 0) in clip space lands on pixel (48, 32); (0, 0.5) on (32, 48).
    EXPECT_EQ(ProbeScene::read(32, 48).a, 1.0f);
    EXPECT_EQ(ProbeScene::read(48, 32).a, 0.0f);
    scene->target.unbind(false, GL_TEXTURE_2D);
}

}  // namespace
