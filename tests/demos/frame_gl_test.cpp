// The shared frame's reshape and overlay in a real context: where the viewing
// transform goes, and that the look-at centre lands in the middle of the view.
#include <GL/glu.h>

#include <array>
#include <cmath>

#include "frame.h"
#include "gl_fixture.h"

namespace {

using gltest::GLTest;
using Mat = std::array<GLdouble, 16>;

// Reads 16 doubles, so which must name a matrix query such as GL_PROJECTION_MATRIX; GL hands them
// over column by column.
Mat current(GLenum which) {
    Mat m{};
    glGetDoublev(which, m.data());
    return m;
}

// In a 16-element array the diagonal sits at 0, 5, 10 and 15, hence i % 5; the tolerance of 1e-9
// absorbs rounding.
bool isIdentity(const Mat& m) {
    for (int i = 0; i < 16; ++i)
        if (std::abs(m[i] - (i % 5 == 0 ? 1.0 : 0.0)) > 1e-9) return false;
    return true;
}

// Window coordinates of a world point under the current matrices.
std::array<GLdouble, 3> project(const Vector3& p) {
    Mat mv = current(GL_MODELVIEW_MATRIX), proj = current(GL_PROJECTION_MATRIX);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::array<GLdouble, 3> w{};
    gluProject(p.x, p.y, p.z, mv.data(), proj.data(), viewport, &w[0], &w[1], &w[2]);
    return w;
}

class Frame : public GLTest {
protected:
    // Loads the identity into both matrices and ends with GL_MODELVIEW as the current mode, so a
    // later test in the same context inherits no view.
    void TearDown() override {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
};

const FrameSettings kHue = {"hue", 640,    480, 60, Vector3(-0.5f, -0.5f, 1.5f), Vector3(3, 3, 1),
                            false, 0.004f, 640, 480};
// The flag is true here and false in kHue: true puts the viewing transform in the projection
// matrix, false in the modelview, as the two view tests check.
const FrameSettings kWater = {"water",          640,  480,    5000, Vector3(-10, -10, 5),
                              Vector3(0, 0, 0), true, 0.001f, 640,  480};

TEST_F(Frame, HueViewIsInModelview) {
    useFrameSettings(kHue);
    reshape(640, 480);
    EXPECT_FALSE(isIdentity(current(GL_MODELVIEW_MATRIX)));
    // A point on the viewing axis projects to half the viewport, here 640 / 2 and 480 / 2.
    auto c = project(kHue.lookAtCentre);
    EXPECT_NEAR(c[0], 320, 1e-3);
    EXPECT_NEAR(c[1], 240, 1e-3);
}

TEST_F(Frame, WaterViewIsInProjectionAndFollowsAspect) {
    useFrameSettings(kWater);
    reshape(800, 400);
    EXPECT_TRUE(isIdentity(current(GL_MODELVIEW_MATRIX)));
    auto c = project(kWater.lookAtCentre);
    EXPECT_NEAR(c[0], 400, 1e-3);
    EXPECT_NEAR(c[1], 200, 1e-3);
    // Perspective with aspect 2, then the look-at, all in the projection matrix.
    Mat got = current(GL_PROJECTION_MATRIX);
    // The reference is built in the same matrix that reshape filled, so got had to be read first.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, 2.0, 1, 5000);
    gluLookAt(-10, -10, 5, 0, 0, 0, 0, 0, 1);
    Mat expected = current(GL_PROJECTION_MATRIX);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
}

TEST_F(Frame, ZeroHeightKeepsMatricesFinite) {
    useFrameSettings(kWater);
    // A plain width over height would divide by zero here; one infinite or NaN element fails the
    // test.
    reshape(640, 0);
    for (GLdouble v : current(GL_PROJECTION_MATRIX)) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Frame, OrthoOverlayUsesImageSizeAndRestores) {
    useFrameSettings(kHue);
    reshape(1280, 960);
    Mat mvBefore = current(GL_MODELVIEW_MATRIX), projBefore = current(GL_PROJECTION_MATRIX);
    startOrtho();
    auto corner = project(Vector3(640, 480, 0));
    EXPECT_NEAR(corner[0], 1280, 1e-3);  // image pixels stretched over the window
    EXPECT_NEAR(corner[1], 960, 1e-3);
    endOrtho();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    // Compared exactly, with no tolerance: ending the overlay must bring back the same values, not
    // merely close ones.
    EXPECT_EQ(current(GL_MODELVIEW_MATRIX), mvBefore);
    EXPECT_EQ(current(GL_PROJECTION_MATRIX), projBefore);
}

}  // namespace
