// ShaderProgram with real GLSL on the test context; sources are files in a
// scratch directory, read through getFile.
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "toolkit_gl_fixture.h"
#include "vfs/data_buffer.h"

namespace {

using toolkit_test::ToolkitGL;

// Counts calls through entry points of the table while forwarding them.
int gCalls = 0;

// Only the specialisation below is defined. It splits the function pointer type into R and A...,
// so a slot that does not hold a plain function pointer fails to compile.
template <auto Slot, class F>
struct CounterImpl;
template <auto Slot, class R, class... A>
struct CounterImpl<Slot, R (*)(A...)> {
    // Slot is a template argument, so each table entry gets its own saved pointer and its own
    // call().
    static inline R (*real)(A...) = nullptr;
    static R call(A... a) {
        ++gCalls;
        return real(a...);
    }
    // The save has to come before the overwrite. In the other order, or on a second install
    // without a remove, real would hold call itself and the first call would recurse without end.
    static void install() {
        real = *Slot;
        *Slot = &call;
    }
    static void remove() { *Slot = real; }
};
// Slot is the address of a table entry, a pointer to a function pointer. Taking off one pointer
// level leaves the R (*)(A...) that CounterImpl matches.
template <auto Slot>
using Counter = CounterImpl<Slot, std::remove_pointer_t<decltype(Slot)>>;

// Scope guard that swaps the listed table entries for counting ones. An entry may appear once per
// list, and guards sharing an entry must not be nested, because the second install would save the
// counter as the real function.
template <auto... Slots>
struct CountCalls {
    // The count restarts with each guard, so a test reads gCalls as the calls made since the guard
    // was built.
    CountCalls() {
        gCalls = 0;
        (Counter<Slots>::install(), ...);
    }
    // Restoring in the destructor also covers an ASSERT that returns early from the guarded block.
    ~CountCalls() { (Counter<Slots>::remove(), ...); }
};

using CountSetters =
    CountCalls<&ext::glUniform4fvARB, &ext::glUniform4fv, &ext::glUniform3fvARB, &ext::glUniform3fv,
               &ext::glUniform2fv, &ext::glUniform1f, &ext::glUniform1i, &ext::glUniformMatrix4fv,
               &ext::glUniformMatrix3fv, &ext::glVertexAttrib4fv>;

// Each uniform and the attribute feed color, which the fragment shader outputs. That keeps them
// active: a linker may drop an unused name, and its location would then be -1. Only the first
// column of model and turn is used.
constexpr const char* kVertex =
    "#version 120\n"
    "attribute vec4 weight;\n"
    "uniform vec4 tint;\n"
    "uniform vec3 eye;\n"
    "uniform vec2 offset;\n"
    "uniform float scale;\n"
    "uniform mat4 model;\n"
    "uniform mat3 turn;\n"
    "varying vec4 color;\n"
    "void main() {\n"
    "    color = tint + weight + vec4(eye, 0.0) + vec4(offset, 0.0, 0.0) * scale + model[0] +\n"
    "            vec4(turn[0], 0.0);\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// texImage and count are tied together in one product, so both stay active as well.
constexpr const char* kFragment =
    "#version 120\n"
    "varying vec4 color;\n"
    "uniform sampler2D texImage;\n"
    "uniform int count;\n"
    "void main() { gl_FragColor = color + texture2D(texImage, vec2(0.5)) * float(count); }\n";

// The undeclared name is distinctive because the compile test looks for it in the driver's
// message.
constexpr const char* kBadVertex = "#version 120\nvoid main() { gl_Position = undefinedThing; }\n";

// Compiles, then fails to link: the function is declared and never defined.
constexpr const char* kUnlinkableFragment =
    "#version 120\nvec4 helper();\nvoid main() { gl_FragColor = helper(); }\n";

// Expected start of the log when both stages compile, whether or not the link then succeeds.
const std::string kLoadingBoth = "Loading vertex shader\nLoading fragment shader\nLinking programs\n";

// Not in the toolkit's table: asked of GLX directly (the context offers GL 2.0).
GLboolean isProgram(GLuint name) {
    // The static local makes the lookup happen once, on the first call.
    static const auto fn = reinterpret_cast<PFNGLISPROGRAMPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glIsProgram")));
    return fn(name);
}

// compare() limits the count to what s holds, so an s shorter than the prefix gives false rather
// than reading past its end.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Compares exactly, with no tolerance. The tests therefore use small whole numbers and fractions
// such as 0.25 and 0.75, which a float holds without rounding.
void expectEqual(const Vector4& got, const Vector4& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.w, want.w);
}

class Shaders : public ToolkitGL {
protected:
    std::string file(const char* name, const std::string& text) { return dir.file(name, text); }
    // Builds a path in the scratch directory without creating the file, so opening it must fail.
    std::string missing(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(Shaders, GoodPairLinksWithALogOfItsSteps) {
    ShaderProgram p;
    // The path strings are temporaries that live until the end of the full expression, which is
    // long enough for the c_str() pointers passed to the call.
    ASSERT_TRUE(p.loadShaders(file("good.vsh", kVertex).c_str(), file("good.fsh", kFragment).c_str()))
        << p.getLog() << p.getGlError();
    EXPECT_TRUE(p.isOk());
    EXPECT_EQ(p.getLog(), kLoadingBoth);
    EXPECT_TRUE(isProgram(p.getProgram()));
    EXPECT_TRUE(ShaderProgram::isSupported());
}

// A file that cannot be read makes the load fail but does not stop it: the remaining stage still
// goes through to linking. The messages about files come before any "Loading" line.
TEST_F(Shaders, FileFailuresLogInOrder) {
    const std::string vs = file("draw.vsh", kVertex);
    const std::string fs = file("draw.fsh", kFragment);
    const std::string empty = file("empty.vsh", "");
    const std::string absentF = missing("absent.fsh");
    const std::string absentV = missing("absent.vsh");
    // logStart is only the beginning of the expected log, since the driver may add link messages
    // of its own. The file messages end without a newline, so the next step follows on the same
    // line.
    struct Case {
        const char* what;
        std::string vertex, fragment;
        std::string logStart;
    } cases[] = {
        // The vertex shader alone is still compiled, attached and linked.
        {"fragment file missing", vs, absentF,
         "Cannot open \"" + absentF + "\"Loading vertex shader\nLinking programs\n"},
        {"vertex file missing", absentV, fs,
         "Cannot open \"" + absentV + "\"Loading fragment shader\nLinking programs\n"},
        {"empty vertex file", empty, fs,
         "Error loading vertex shaderLoading fragment shader\nLinking programs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShaderProgram p;
        EXPECT_FALSE(p.loadShaders(c.vertex.c_str(), c.fragment.c_str()));
        EXPECT_FALSE(p.isOk());
        EXPECT_TRUE(startsWith(p.getLog(), c.logStart)) << p.getLog();
    }
    // An empty file does open, so its failure must be told apart from a missing one.
    ShaderProgram p;
    EXPECT_FALSE(p.loadShaders(empty.c_str(), fs.c_str()));
    EXPECT_EQ(p.getLog().find("Cannot open"), std::string::npos);
}

// Unlike an unreadable file, a compile error ends the load at once: neither the fragment stage nor
// the link may leave a line in the log.
TEST_F(Shaders, CompileErrorStopsAfterTheDriverLog) {
    ShaderProgram p;
    EXPECT_FALSE(
        p.loadShaders(file("bad.vsh", kBadVertex).c_str(), file("good.fsh", kFragment).c_str()));
    const std::string log = p.getLog();
    EXPECT_TRUE(startsWith(log, "Loading vertex shader\n")) << log;
    EXPECT_NE(log.find("undefinedThing"), std::string::npos) << "the driver's compile log: " << log;
    EXPECT_EQ(log.find("Loading fragment shader"), std::string::npos);
    EXPECT_EQ(log.find("Linking"), std::string::npos);
    EXPECT_FALSE(p.isOk());
}

TEST_F(Shaders, LinkErrorFollowsTheLinkingLine) {
    ShaderProgram p;
    EXPECT_FALSE(
        p.loadShaders(file("good.vsh", kVertex).c_str(), file("bad.fsh", kUnlinkableFragment).c_str()));
    const std::string log = p.getLog();
    ASSERT_TRUE(startsWith(log, kLoadingBoth)) << log;
    // The search starts after the step lines, so the name has to come from text logged once
    // linking began.
    EXPECT_NE(log.find("helper", kLoadingBoth.size()), std::string::npos) << log;
    EXPECT_FALSE(p.isOk());
}

TEST_F(Shaders, DriverLogLongerThanTheFixedBufferIsReadWhole) {
    std::string src = "#version 120\nvoid main() {\n";
    // Sixty separate errors give the driver enough to report: at about 69 characters per message
    // the log passes 4096.
    for (int i = 0; i < 60; ++i) src += "    undeclared_" + std::to_string(i) + " = 1.0;\n";
    src += "}\n";
    ShaderProgram p;
    EXPECT_FALSE(p.loadShaders(file("long.vsh", src).c_str(), file("good.fsh", kFragment).c_str()));
    const std::string log = p.getLog();
    EXPECT_GT(log.size(), 4096u);
    EXPECT_NE(log.find("undeclared_0'"), std::string::npos);
    // The last error is the one a truncated log would lose. The closing quote is part of the
    // driver's message format, so this check depends on how the driver quotes names.
    EXPECT_NE(log.find("undeclared_59'"), std::string::npos) << "the end of the driver's log";
}

// Info logs of lengths around the fixed buffer, through a stand-in driver.
GLint gFakeLength = 0;
PFNGLGETSHADERIVPROC gRealGetShaderiv = nullptr;
// Only the log length is faked. Other queries, such as the compile status, reach the real driver,
// so the shader is still truly compiled.
void fakeGetShaderiv(GLuint shader, GLenum name, GLint* value) {
    if (name == GL_INFO_LOG_LENGTH)
        *value = gFakeLength;
    else
        gRealGetShaderiv(shader, name, value);
}
// Follows GL's convention that both size and the reported length count the final NUL. A reported
// length of 2049 read with size 2048 gives 2047 letters and the NUL at index 2047. gFakeLength
// must be at least 1, or n would be -1.
void fakeShaderInfoLog(GLuint, GLsizei size, GLsizei* written, GLchar* log) {
    const GLsizei n = std::min(size, gFakeLength) - 1;
    for (GLsizei i = 0; i < n; ++i) log[i] = static_cast<GLchar>('a' + i % 26);
    log[n] = '\0';
    if (written) *written = n;
}

TEST_F(Shaders, LogLengthsAtTheFixedBufferEdge) {
    gRealGetShaderiv = ext::glGetShaderiv;
    const auto realInfoLog = ext::glGetShaderInfoLog;
    ext::glGetShaderiv = fakeGetShaderiv;
    ext::glGetShaderInfoLog = fakeShaderInfoLog;
    // Length 1 is a log holding just its NUL, so no text at all. 2048 and 2049 sit on either side
    // of the edge, and 10000 is far beyond it.
    for (GLint length : {1, 2048, 2049, 10000}) {
        SCOPED_TRACE(length);
        gFakeLength = length;
        ShaderProgram p;
        const size_t size = std::strlen(kVertex);
        void* block = std::malloc(size);  // no terminating NUL: the length is explicit
        std::memcpy(block, kVertex, size);
        DataBuffer source(block, static_cast<int>(size));
        // Null for the other two stages means they are not wanted, which is not a failure: the
        // vertex shader links alone.
        EXPECT_TRUE(p.loadShaders(&source, nullptr, nullptr));
        const std::string log = p.getLog();
        const std::string head = "Loading vertex shader\n";
        ASSERT_TRUE(startsWith(log, head));
        // Measures the text between the two step lines. For length 2049 the link line is found at
        // 22 + 2048 = 2070, and taking off the 22 characters of head leaves 2048, the length
        // without its NUL.
        const size_t driverText = log.find("Linking programs\n") - head.size();
        EXPECT_EQ(driverText, static_cast<size_t>(length - 1));
    }
    ext::glGetShaderiv = gRealGetShaderiv;
    ext::glGetShaderInfoLog = realInfoLog;
}

// The log belongs to the ShaderProgram object, not to one load, so a caller that reuses the object
// sees earlier messages first.
TEST_F(Shaders, LogKeepsEveryLoadAndClearKeepsTheLog) {
    ShaderProgram p;
    const std::string fs = file("good.fsh", kFragment);
    EXPECT_FALSE(p.loadShaders(missing("first.vsh").c_str(), fs.c_str()));
    // The name is kept before clear() resets it to 0, so GL can be asked whether the program
    // object itself was deleted.
    const GLuint first = p.getProgram();
    p.clear();
    EXPECT_EQ(p.getProgram(), 0u);
    EXPECT_FALSE(isProgram(first));
    EXPECT_FALSE(p.loadShaders(missing("second.vsh").c_str(), fs.c_str()));
    const std::string log = p.getLog();
    const size_t a = log.find("first.vsh\"");
    const size_t b = log.find("second.vsh\"");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
}

// Loading twice into one object must drop the first pair of shaders. Were they still attached, the
// count below would be 4.
TEST_F(Shaders, ReloadReplacesTheShaders) {
    ShaderProgram p;
    const std::string vs = file("good.vsh", kVertex), fs = file("good.fsh", kFragment);
    ASSERT_TRUE(p.loadShaders(vs.c_str(), fs.c_str()));
    ASSERT_TRUE(p.loadShaders(vs.c_str(), fs.c_str())) << p.getLog();
    GLint attached = 0;
    ext::glGetProgramiv(p.getProgram(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
}

// The failed load stops after the vertex stage, so the object is left half built. The next load
// must neither count that shader among the attached ones nor raise a GL error.
TEST_F(Shaders, ReloadAfterAFailedCompileStartsClean) {
    ShaderProgram p;
    const std::string bad = file("bad.vsh", "void main() { this is not GLSL }\n");
    const std::string vs = file("good.vsh", kVertex), fs = file("good.fsh", kFragment);
    ASSERT_FALSE(p.loadShaders(bad.c_str(), fs.c_str()));
    ASSERT_TRUE(p.loadShaders(vs.c_str(), fs.c_str())) << p.getLog();
    GLint attached = 0;
    ext::glGetProgramiv(p.getProgram(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Shaders, GeometryStage) {
    // GLSL 1.50 is the first version with core geometry shaders. The compatibility profile keeps
    // gl_Vertex and gl_FragColor usable.
    const std::string vs =
        file("g.vsh", "#version 150 compatibility\nvoid main() { gl_Position = gl_Vertex; }\n");
    const std::string gs = file("g.gsh",
                                "#version 150 compatibility\n"
                                "layout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                                "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n");
    const std::string fs =
        file("g.fsh", "#version 150 compatibility\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    ShaderProgram p;
    // The geometry path is the last argument, and its stage is also compiled last, just before the
    // link.
    ASSERT_TRUE(p.loadShaders(vs.c_str(), fs.c_str(), gs.c_str())) << p.getLog();
    EXPECT_EQ(
        p.getLog(),
        "Loading vertex shader\nLoading fragment shader\nLoading geometry shader\nLinking programs\n");
    ShaderProgram q;
    // The missing geometry file is reported before the first stage is compiled, so the files are
    // read ahead of all compiling.
    EXPECT_FALSE(q.loadShaders(vs.c_str(), fs.c_str(), missing("none.gsh").c_str()));
    EXPECT_TRUE(
        startsWith(q.getLog(), "Cannot open \"" + missing("none.gsh") + "\"Loading vertex shader\n"));
    EXPECT_FALSE(q.isOk()) << "linked, but without the geometry stage asked for";
}

TEST_F(Shaders, UniformsAndAttributesRoundTrip) {
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders(file("u.vsh", kVertex).c_str(), file("u.fsh", kFragment).c_str()))
        << p.getLog();
    // glUniform calls write to the current program, so p must be bound before the setters run.
    p.bind();
    EXPECT_TRUE(p.setUniformVector("tint", Vector4(1, 2, 3, 4)));
    expectEqual(p.getUniformVector("tint"), Vector4(1, 2, 3, 4));
    // Components a uniform lacks read as 0.
    EXPECT_TRUE(p.setUniformVector("eye", Vector3(5, 6, 7)));
    expectEqual(p.getUniformVector("eye"), Vector4(5, 6, 7, 0));
    EXPECT_TRUE(p.setUniformVector("offset", Vector2(8, 9)));
    expectEqual(p.getUniformVector("offset"), Vector4(8, 9, 0, 0));
    EXPECT_TRUE(p.setUniformFloat("scale", 0.5f));
    expectEqual(p.getUniformVector("scale"), Vector4(0.5f, 0, 0, 0));
    EXPECT_TRUE(p.setUniformInt("count", 3));
    expectEqual(p.getUniformVector("count"), Vector4(3, 0, 0, 0));
    EXPECT_TRUE(p.setTexture("texImage", 2));
    expectEqual(p.getUniformVector("texImage"), Vector4(2, 0, 0, 0));

    // Storage goes over untransposed: GL's first column is row 0.
    Matrix4 m;
    // Runs through all 16 floats from the first row on, so the values 1 to 16 lie in storage
    // order.
    for (int i = 0; i < 16; ++i) m[0][i] = float(i + 1);
    EXPECT_TRUE(p.setUniformMatrix("model", m));
    expectEqual(p.getUniformVector("model"), Vector4(1, 2, 3, 4));  // reading all 16 overflows nothing
    const float raw[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(p.setUniformMatrix("model", raw));
    expectEqual(p.getUniformVector("model"), Vector4(9, 8, 7, 6));
    // A rotation by 0 is the identity, whose first column is (1, 0, 0). The fourth component is
    // the filler for a mat3 column.
    EXPECT_TRUE(p.setUniformMatrix("turn", Matrix3::rotateZ(0)));
    expectEqual(p.getUniformVector("turn"), Vector4(1, 0, 0, 0));

    // The static setters take a location and no object: they act on whichever program is bound,
    // here still p.
    const GLint loc = p.locForUniformName("tint");
    ASSERT_GE(loc, 0);
    EXPECT_TRUE(ShaderProgram::setUniformVector(loc, Vector4(4, 3, 2, 1)));
    expectEqual(p.getUniformVector("tint"), Vector4(4, 3, 2, 1));
    EXPECT_TRUE(ShaderProgram::setTexture(p.locForUniformName("texImage"), 5));
    expectEqual(p.getUniformVector("texImage"), Vector4(5, 0, 0, 0));

    const GLint weight = p.indexForAttrName("weight");
    ASSERT_GE(weight, 0);
    EXPECT_TRUE(p.setAttribute("weight", Vector4(0.25f, 0.5f, 0.75f, 1)));
    expectEqual(p.getAttribute("weight"), Vector4(0.25f, 0.5f, 0.75f, 1));
    EXPECT_TRUE(ShaderProgram::setAttribute(GLuint(weight), Vector4(1, 1, 0, 0)));
    expectEqual(ShaderProgram::getAttribute(GLuint(weight)), Vector4(1, 1, 0, 0));
    // Puts back GL's initial value for a generic attribute. The current value belongs to the
    // context, not to the program, so it would outlive p.
    ShaderProgram::setAttribute(GLuint(weight), Vector4(0, 0, 0, 1));

    // GL applies an attribute binding at the next link, so the index reads 5 only after link() has
    // run again.
    EXPECT_TRUE(p.bindAttributeTo(5, "weight"));
    EXPECT_TRUE(p.link());
    EXPECT_EQ(p.indexForAttrName("weight"), 5);
    ShaderProgram::unbind();
}

TEST_F(Shaders, UnknownNamesAnswerFalseAndSendNothing) {
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders(file("u.vsh", kVertex).c_str(), file("u.fsh", kFragment).c_str()));
    p.bind();
    const Matrix4 m4{};
    const float m16[16] = {};
    {
        // The guard's list holds both the ARB and the core names of the vector setters, so a call
        // is counted whichever of the two is used. The block ends the counting before unbind().
        CountSetters count;
        EXPECT_FALSE(p.setUniformVector("nope", Vector4(1, 2, 3, 4)));
        EXPECT_FALSE(p.setUniformVector("nope", Vector3(1, 2, 3)));
        EXPECT_FALSE(p.setUniformVector("nope", Vector2(1, 2)));
        EXPECT_FALSE(p.setUniformFloat("nope", 1));
        EXPECT_FALSE(p.setUniformInt("nope", 1));
        EXPECT_FALSE(p.setUniformMatrix("nope", m4));
        EXPECT_FALSE(p.setUniformMatrix("nope", m16));
        EXPECT_FALSE(p.setUniformMatrix("nope", Matrix3::identity()));
        EXPECT_FALSE(p.setTexture("nope", 0));
        EXPECT_FALSE(p.setAttribute("nope", Vector4(1, 2, 3, 4)));
        // setTexture by location refuses -1 itself, unlike the vector and float setters further
        // down.
        EXPECT_FALSE(ShaderProgram::setTexture(GLint(-1), 0));
        // Checked before the calls by location, because the count keeps adding up within the
        // guard.
        EXPECT_EQ(gCalls, 0);
        expectEqual(p.getUniformVector("nope"), Vector4(0, 0, 0, 0));
        expectEqual(p.getAttribute("nope"), Vector4(0, 0, 0, 0));
        EXPECT_EQ(p.locForUniformName("nope"), -1);
        EXPECT_EQ(p.indexForAttrName("nope"), -1);
        // By location, -1 still goes to GL, which ignores it.
        EXPECT_TRUE(ShaderProgram::setUniformVector(GLint(-1), Vector4(1, 2, 3, 4)));
        EXPECT_TRUE(ShaderProgram::setUniformFloat(GLint(-1), 1));
        // Still counted from 0 at the guard's start: one call for the vector and one for the
        // float.
        EXPECT_EQ(gCalls, 2);
    }
    ShaderProgram::unbind();
}

TEST_F(Shaders, VersionAnswersTheOldNumberWhileAnErrorIsPending) {
    // Read while no error is pending, so this is the driver's true answer to compare with.
    const std::string real = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    EXPECT_EQ(ShaderProgram::version(), real);
    EXPECT_NE(real, "1.051");
    glEnable(0xFFFF);  // raises GL_INVALID_ENUM before the call
    // Nothing in this test reads the error flag and the fixture's TearDown expects it to be clear,
    // so the test also relies on version() to consume the error.
    EXPECT_EQ(ShaderProgram::version(), "1.051");
}

}  // namespace
