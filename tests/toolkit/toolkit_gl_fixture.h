#pragma once
// Shared pieces of the toolkit's GL tests: a fixture that puts back the GL
// state a test changes, and a small probe scene that renders into a float
// render target and reads what the primitives handed to GL.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <string>

#include "gl_fixture.h"
#include "temp_dir.h"
#include "toolkit/extensions.h"
#include "toolkit/math.h"
#include "toolkit/render_target.h"
#include "toolkit/shader_program.h"

namespace toolkit_test {

// Saves the attribute stacks, matrices, framebuffer and program, and checks
// at the end that the code under test raised no GL error.
class ToolkitGL : public gltest::GLTest {
protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        initExtensions();
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &savedFrameBuffer);
        glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
        glGetIntegerv(GL_RENDERBUFFER_BINDING_EXT, &savedRenderBuffer);
        pushed = true;
    }

    void TearDown() override {
        if (!pushed) return;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "GL error left by the test";
        ext::glUseProgram(static_cast<GLuint>(savedProgram));
        ext::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(savedFrameBuffer));
        ext::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, static_cast<GLuint>(savedRenderBuffer));
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopClientAttrib();
        glPopAttrib();
    }

    static GLint getInt(GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    }

    static GLint texParam(GLenum target, GLenum name) {
        GLint v = 0;
        glGetTexParameteriv(target, name, &v);
        return v;
    }

    TempDir dir;

private:
    GLint savedFrameBuffer = 0, savedProgram = 0, savedRenderBuffer = 0;
    bool pushed = false;
};

struct Probe {
    float r, g, b, a;
    Vector3 xyz() const { return Vector3(r, g, b); }
};

// What the probe shader writes: the vertex's normal or one of its texture
// coordinates, interpolated, in a 32-bit float colour buffer.
enum class Show { normal = 0, texCoord0 = 1, texCoord1 = 2, texCoord2 = 3 };

constexpr const char* kProbeVertex =
    "#version 120\n"
    "varying vec3 normal;\n"
    "varying vec4 tc0, tc1, tc2;\n"
    "void main() {\n"
    "    normal = gl_Normal;\n"
    "    tc0 = gl_MultiTexCoord0; tc1 = gl_MultiTexCoord1; tc2 = gl_MultiTexCoord2;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

constexpr const char* kProbeFragment =
    "#version 120\n"
    "varying vec3 normal;\n"
    "varying vec4 tc0, tc1, tc2;\n"
    "uniform int mode;\n"
    "void main() {\n"
    "    vec3 v = mode == 0 ? normal : mode == 1 ? tc0.xyz : mode == 2 ? tc1.xyz : tc2.xyz;\n"
    "    gl_FragColor = vec4(v, 1.0);\n"
    "}\n";

// A 64 x 64 float target with depth that views the scene orthographically
// over [-8, 8] x [-8, 8].
class ProbeScene {
public:
    static constexpr int size = 64;

    explicit ProbeScene(const TempDir& dir) : target(size, size, RenderTarget::depth24) {
        const std::string vs = dir.file("probe.vsh", kProbeVertex);
        const std::string fs = dir.file("probe.fsh", kProbeFragment);
        loaded = program.loadShaders(vs.c_str(), fs.c_str());
        color = target.createColorTexture(GL_RGBA, GL_RGBA32F_ARB, GL_CLAMP_TO_EDGE,
                                          RenderTarget::filterNearest);
        ok = loaded && target.create() && target.bind() &&
             target.attachColorTexture(GL_TEXTURE_2D, color, 0) && target.isOk();
        target.unbind(false, GL_TEXTURE_2D);
    }
    ~ProbeScene() { glDeleteTextures(1, &color); }

    // Looks along -dir (dir faces the viewer) at `center`; near and far are
    // eye distances in front of the centre plane (negative: behind it).
    void view(const Vector3& dir, const Vector3& center, float nearPlane = -20.0f,
              float farPlane = 20.0f) const {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-8, 8, -8, 8, nearPlane, farPlane);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (dir.x > 0) glRotatef(-90, 0, 1, 0);
        if (dir.x < 0) glRotatef(90, 0, 1, 0);
        if (dir.y > 0) glRotatef(90, 1, 0, 0);
        if (dir.y < 0) glRotatef(-90, 1, 0, 0);
        if (dir.z < 0) glRotatef(180, 0, 1, 0);
        glTranslatef(-center.x, -center.y, -center.z);
    }

    // Binds the target and program and clears; finish with end().
    void begin(Show show) {
        target.bind();
        program.bind();
        program.setUniformInt("mode", static_cast<int>(show));
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
    }
    void end() {
        ShaderProgram::unbind();
        target.unbind(false, GL_TEXTURE_2D);
    }

    // The pixel that object point p falls on, and the object point that the
    // pixel's centre shows (on the plane of p seen straight on).
    struct Sample {
        int px, py;
        Vector3 at;
    };
    static Sample sample(const Vector3& p) {
        GLdouble model[16], proj[16];
        GLint vp[4] = {0, 0, size, size};
        glGetDoublev(GL_MODELVIEW_MATRIX, model);
        glGetDoublev(GL_PROJECTION_MATRIX, proj);
        GLdouble wx = 0, wy = 0, wz = 0, ox = 0, oy = 0, oz = 0;
        gluProject(p.x, p.y, p.z, model, proj, vp, &wx, &wy, &wz);
        Sample s{static_cast<int>(wx), static_cast<int>(wy), p};
        gluUnProject(s.px + 0.5, s.py + 0.5, wz, model, proj, vp, &ox, &oy, &oz);
        s.at = Vector3(static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(oz));
        return s;
    }

    // Reads from the bound target.
    static Probe read(int px, int py) {
        Probe p{};
        glReadPixels(px, py, 1, 1, GL_RGBA, GL_FLOAT, &p.r);
        return p;
    }

    RenderTarget target;
    ShaderProgram program;
    GLuint color = 0;
    bool loaded = false;
    bool ok = false;
};

}  // namespace toolkit_test
