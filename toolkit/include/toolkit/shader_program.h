#pragma once
// One GLSL program object with up to three shader objects (vertex, fragment,
// geometry), loaded from files of the file-system chain or from buffers, and
// the uniforms and generic attributes of the program.
//
// Everything that happens while loading goes into one readable log, in
// order: the toolkit's own lines and the driver's info logs.
#include <GL/gl.h>

#include <string>

#include "toolkit/math.h"

class DataBuffer;

class ShaderProgram {
public:
    ShaderProgram() = default;
    ~ShaderProgram();

    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Reads the sources through getFile; `geometry` may be null. True when
    // every named source was read and compiled and the program linked.
    bool loadShaders(const char* vertex, const char* fragment, const char* geometry = nullptr);
    // The same from buffers (not taken over); each may be null. A load
    // replaces the shader objects of an earlier one.
    bool loadShaders(DataBuffer* vertex, DataBuffer* fragment, DataBuffer* geometry);
    bool link();
    // Deletes the program and shader objects; the log is kept.
    void clear();

    void bind() const;
    static void unbind();

    std::string getLog() const { return log; }
    const std::string& getGlError() const { return glError; }
    bool isOk() const { return ok; }
    GLuint getProgram() const { return program; }

    // Marks a varying for transform feedback (a no-op without the extension).
    void activeVarying(const char* name) const;

    // Uniforms and attributes act on the program current in GL: bind first.
    // By name, a missing uniform or attribute answers false and sends nothing.
    bool setUniformVector(const char* name, const Vector4& v) const;
    static bool setUniformVector(GLint location, const Vector4& v);
    bool setUniformVector(const char* name, const Vector3& v) const;
    static bool setUniformVector(GLint location, const Vector3& v);
    bool setUniformVector(const char* name, const Vector2& v) const;
    static bool setUniformVector(GLint location, const Vector2& v);
    bool setUniformFloat(const char* name, float value) const;
    static bool setUniformFloat(GLint location, float value);
    bool setUniformInt(const char* name, int value) const;
    static bool setUniformInt(GLint location, int value);
    // Matrices go over as they lie in memory, untransposed.
    bool setUniformMatrix(const char* name, const Matrix4& m) const;
    bool setUniformMatrix(const char* name, const float* m16) const;
    bool setUniformMatrix(const char* name, const Matrix3& m) const;
    bool setTexture(const char* name, int unit) const;
    static bool setTexture(GLint location, int unit);
    GLint locForUniformName(const char* name) const;
    // The first four components; those the uniform lacks are 0, and all
    // are 0 when it is missing.
    Vector4 getUniformVector(const char* name) const;

    // Takes effect at the next link.
    bool bindAttributeTo(GLuint index, const char* name) const;
    bool setAttribute(const char* name, const Vector4& v) const;
    static bool setAttribute(GLuint index, const Vector4& v);
    GLint indexForAttrName(const char* name) const;
    Vector4 getAttribute(const char* name) const;
    static Vector4 getAttribute(GLuint index);

    static bool isSupported();
    static bool isGeometryShaderSupported();
    // The shading-language version, or "1.051" when GL reports an error
    // (one left pending before the call included).
    static std::string version();
    static int maxVertexUniformComponents();
    static int maxVertexAttribs();
    static int maxFragmentTextureUnits();
    static int maxVertexTextureUnits();
    static int maxCombinedTextureUnits();
    static int maxVaryingFloats();
    static int maxFragmentUniformComponents();
    static int maxTextureCoords();

private:
    bool loadShader(GLuint shader, DataBuffer* source);
    bool loadStage(GLenum type, GLuint& shader, DataBuffer* source, const char* message);
    bool checkGlError();
    void loadShaderLog(GLuint shader);
    void loadProgramLog(GLuint object);
    void appendInfoLog(GLuint object, bool isProgram);
    void releaseShader(GLuint& shader);

    GLuint program = 0;
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    GLuint geometryShader = 0;
    bool ok = false;
    std::string glError;
    std::string log;
};
