/*
 * Builds a GLSL program from files or buffers and gives access to its uniforms and attributes.
 * Loading drops the previous shaders, then compiles and attaches each stage given and links; `ok`
 * turns true only after a successful link, while `log` collects messages across loads and
 * `glError` holds the last GL error text. Setters act through the context, so bind() has to come
 * before setting uniforms, although names are looked up in this object's program. Extension
 * pointers can be null, and most calls turn that into false, -1 or no action.
 */
#include "toolkit/shader_program.h"

#include <GL/glu.h>

#include <cstdlib>
#include <cstring>

#include "toolkit/extensions.h"
#include "vfs/data_buffer.h"
#include "vfs/file_system.h"

namespace {

// Info logs up to this size are read without touching the heap.
constexpr GLint kFixedLogSize = 2048;

// Reads four floats, so v must point to at least that many.
Vector4 toVector4(const float* v) { return Vector4(v[0], v[1], v[2], v[3]); }

// Yields 0 when GL rejects the name, because a failed query leaves the variable untouched.
int getInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

ShaderProgram::~ShaderProgram() { clear(); }

// A missing file does not stop the others from being compiled, so one call logs the problems of
// all stages. The result is false all the same. A null geometry name means no geometry stage,
// whereas a null vertex or fragment name counts as a file that cannot be opened.
bool ShaderProgram::loadShaders(const char* vertex, const char* fragment, const char* geometry) {
    ok = false;
    // Null when the chain lacks the file or it holds no bytes; the log says which.
    auto fetch = [this](const char* name, const char* failure) -> DataBuffer* {
        DataBuffer* buffer = name ? getFile(name) : nullptr;
        if (!buffer) {
            log += "Cannot open \"";
            log += name ? name : "";
            log += "\"";
            return nullptr;
        }
        if (!buffer->isOk() || buffer->atEnd()) {
            log += failure;
            delete buffer;
            return nullptr;
        }
        return buffer;
    };
    DataBuffer* vs = fetch(vertex, "Error loading vertex shader");
    DataBuffer* fs = fetch(fragment, "Error loading fragment shader");
    DataBuffer* gs = geometry ? fetch(geometry, "Error loading geometry shader") : nullptr;

    bool result = loadShaders(vs, fs, gs);
    if (!vs || !fs || (geometry && !gs)) result = false;
    // The partial program may have linked; it is still not the one asked for.
    ok = result;
    // The buffers belong to this function. They can go now because glShaderSource has copied the
    // text.
    delete vs;
    delete fs;
    delete gs;
    return result;
}

// Null buffers skip their stage, and the buffers remain the caller's. A failure returns early and
// leaves the program and shaders made so far in the members, where the next load or clear()
// releases them.
bool ShaderProgram::loadShaders(DataBuffer* vertex, DataBuffer* fragment, DataBuffer* geometry) {
    ok = false;
    if (!ext::glCreateProgram || !ext::glCreateShader) {
        glError = "OpenGL 2.0 shading language not available";
        return false;
    }
    // Shaders of an earlier load would otherwise leak and stay attached.
    releaseShader(vertexShader, vertexAttached);
    releaseShader(fragmentShader, fragmentAttached);
    releaseShader(geometryShader, geometryAttached);
    // The program name survives reloads, so attribute bindings made after one load take effect at
    // the link of the next.
    if (program == 0) program = ext::glCreateProgram();
    if (!checkGlError()) return false;
    if (vertex &&
        !loadStage(GL_VERTEX_SHADER, vertexShader, vertexAttached, vertex, "Loading vertex shader\n"))
        return false;
    if (fragment && !loadStage(GL_FRAGMENT_SHADER, fragmentShader, fragmentAttached, fragment,
                               "Loading fragment shader\n"))
        return false;
    if (geometry && !loadStage(GL_GEOMETRY_SHADER_EXT, geometryShader, geometryAttached, geometry,
                               "Loading geometry shader\n"))
        return false;
    return link();
}

// `shader` refers to the member, which is set before compiling so that a shader that fails can
// still be released. `attached` is set only once there is something to detach.
bool ShaderProgram::loadStage(GLenum type, GLuint& shader, bool& attached, DataBuffer* source,
                              const char* message) {
    shader = ext::glCreateShader(type);
    log += message;
    if (!loadShader(shader, source)) return false;
    ext::glAttachShader(program, shader);
    attached = true;
    return true;
}

bool ShaderProgram::loadShader(GLuint shader, DataBuffer* source) {
    // The explicit length means the text needs no terminating NUL.
    const uint8_t* bytes = source->getPtr(0);
    const GLchar* text = bytes ? reinterpret_cast<const GLchar*>(bytes) : "";
    const GLint length = bytes ? source->getLength() : 0;
    ext::glShaderSource(shader, 1, &text, &length);
    ext::glCompileShader(shader);
    if (!checkGlError()) return false;
    GLint status = 0;
    ext::glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    // Read before the status is returned, so the log gets warnings from good shaders as well as
    // errors from bad ones.
    loadShaderLog(shader);
    return status != 0;
}

// Attached shaders can compile and still fail here, for example when a varying does not match
// between stages. The log is fetched before that result is returned.
bool ShaderProgram::link() {
    log += "Linking programs\n";
    if (!ext::glLinkProgram) return false;
    ext::glLinkProgram(program);
    if (!checkGlError()) return false;
    GLint status = 0;
    ext::glGetProgramiv(program, GL_LINK_STATUS, &status);
    loadProgramLog(program);
    if (status == 0) return false;
    ok = true;
    return true;
}

// glGetError reports the oldest unread flag, so an error left by unrelated earlier calls also
// makes this false; start a load with no error pending. Success does not clear `glError`, which is
// therefore meaningful only after a failure.
bool ShaderProgram::checkGlError() {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return true;
    const GLubyte* text = gluErrorString(error);
    glError = text ? reinterpret_cast<const char*>(text) : "unknown OpenGL error";
    return false;
}

void ShaderProgram::loadShaderLog(GLuint shader) { appendInfoLog(shader, false); }

void ShaderProgram::loadProgramLog(GLuint object) { appendInfoLog(object, true); }

// Shaders and programs have separate query functions, hence the switch on isProgram. Nothing is
// appended when GL reports an error or no log.
void ShaderProgram::appendInfoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram)
        ext::glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        ext::glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (!checkGlError() || length < 1) return;

    char fixed[kFixedLogSize];
    char* buffer = fixed;
    // The reported length includes the NUL: 2048 still fits the stack array, 2049 goes to the
    // heap. If that allocation fails, the message replaces everything logged so far.
    if (length > kFixedLogSize) {
        buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
        if (!buffer) {
            log = "ERROR: Could not allocate log buffer";
            return;
        }
    }
    // Makes the text empty if the call below writes nothing.
    buffer[0] = '\0';
    GLsizei written = 0;
    if (isProgram)
        ext::glGetProgramInfoLog(object, length, &written, buffer);
    else
        ext::glGetShaderInfoLog(object, length, &written, buffer);
    // Bounded by the block: a driver that forgets the NUL cannot run past it.
    log.append(buffer, strnlen(buffer, static_cast<size_t>(length)));
    if (buffer != fixed) std::free(buffer);
}

// Detaches first because GL only marks an attached shader for deletion and keeps it until it is
// detached. Zeroing the name makes a repeated call harmless.
void ShaderProgram::releaseShader(GLuint& shader, bool& attached) {
    if (attached && program != 0 && ext::glDetachShader) ext::glDetachShader(program, shader);
    attached = false;
    if (shader == 0) return;
    ext::glDeleteShader(shader);
    shader = 0;
}

// Deleting the program also detaches its shaders, so no separate detach is needed. If it is in
// use, GL postpones the deletion until another is selected. `log` and `glError` are kept.
void ShaderProgram::clear() {
    // Names of 0 are skipped: deleting them does nothing, and an object
    // that never loaded may outlive the context.
    if (program != 0) ext::glDeleteProgram(program);
    if (vertexShader != 0) ext::glDeleteShader(vertexShader);
    if (fragmentShader != 0) ext::glDeleteShader(fragmentShader);
    if (geometryShader != 0) ext::glDeleteShader(geometryShader);
    program = vertexShader = fragmentShader = geometryShader = 0;
    vertexAttached = fragmentAttached = geometryAttached = false;
    ok = false;
}

// Does not look at `ok`. Before any load the name is 0, which selects the fixed-function pipeline.
void ShaderProgram::bind() const {
    if (ext::glUseProgram) ext::glUseProgram(program);
}

// Takes out whichever program is in use, and does not go back to one that was active before
// bind().
void ShaderProgram::unbind() {
    if (ext::glUseProgram) ext::glUseProgram(0);
}

// Takes effect at the next link, not on the program as it is linked now.
void ShaderProgram::activeVarying(const char* name) const {
    if (ext::glActiveVaryingNV && program != 0) ext::glActiveVaryingNV(program, name);
}

// GL also answers -1 for a uniform that the linker dropped because no shader uses it, so -1 need
// not mean a misspelt name. Each call asks the driver; in a hot loop, keep the location and use
// the overloads that take one.
GLint ShaderProgram::locForUniformName(const char* name) const {
    if (program == 0 || !name || !ext::glGetUniformLocation) return -1;
    return ext::glGetUniformLocation(program, name);
}

GLint ShaderProgram::indexForAttrName(const char* name) const {
    if (program == 0 || !name || !ext::glGetAttribLocation) return -1;
    return ext::glGetAttribLocation(program, name);
}

// The location comes from this program but the value goes to the one in use, so with another
// program bound it would land in the wrong place or raise an error.
bool ShaderProgram::setUniformVector(const char* name, const Vector4& v) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0 || !ext::glUniform4fvARB) return false;
    ext::glUniform4fvARB(loc, 1, v);
    return true;
}

// GL silently ignores location -1, so true means that the call was made, not that a uniform
// changed. The other overloads taking a location behave alike, except setTexture().
bool ShaderProgram::setUniformVector(GLint location, const Vector4& v) {
    if (!ext::glUniform4fv) return false;
    ext::glUniform4fv(location, 1, v);
    return true;
}

bool ShaderProgram::setUniformVector(const char* name, const Vector3& v) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0 || !ext::glUniform3fvARB) return false;
    ext::glUniform3fvARB(loc, 1, v);
    return true;
}

bool ShaderProgram::setUniformVector(GLint location, const Vector3& v) {
    if (!ext::glUniform3fv) return false;
    ext::glUniform3fv(location, 1, v);
    return true;
}

// The name is resolved here and the value sent by the overload below, which tests the function
// pointer.
bool ShaderProgram::setUniformVector(const char* name, const Vector2& v) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0) return false;
    return setUniformVector(loc, v);
}

bool ShaderProgram::setUniformVector(GLint location, const Vector2& v) {
    if (!ext::glUniform2fv) return false;
    ext::glUniform2fv(location, 1, v);
    return true;
}

bool ShaderProgram::setUniformFloat(const char* name, float value) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0) return false;
    return setUniformFloat(loc, value);
}

bool ShaderProgram::setUniformFloat(GLint location, float value) {
    if (!ext::glUniform1f) return false;
    ext::glUniform1f(location, value);
    return true;
}

// Also suits bool uniforms; float uniforms need setUniformFloat(), as GL rejects an integer for
// them.
bool ShaderProgram::setUniformInt(const char* name, int value) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0) return false;
    return setUniformInt(loc, value);
}

bool ShaderProgram::setUniformInt(GLint location, int value) {
    if (!ext::glUniform1i) return false;
    ext::glUniform1i(location, value);
    return true;
}

bool ShaderProgram::setUniformMatrix(const char* name, const Matrix4& m) const {
    return setUniformMatrix(name, m[0]);
}

// GL_FALSE means no transposing: the 16 floats are read column by column, so a translation sits in
// elements 12 to 14.
bool ShaderProgram::setUniformMatrix(const char* name, const float* m16) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0 || !ext::glUniformMatrix4fv) return false;
    ext::glUniformMatrix4fv(loc, 1, GL_FALSE, m16);
    return true;
}

// Needs the nine floats to be contiguous from m[0], again column by column.
bool ShaderProgram::setUniformMatrix(const char* name, const Matrix3& m) const {
    const GLint loc = locForUniformName(name);
    if (loc < 0 || !ext::glUniformMatrix3fv) return false;
    ext::glUniformMatrix3fv(loc, 1, GL_FALSE, m[0]);
    return true;
}

// The value is the plain unit number, such as 2 for GL_TEXTURE2, not the enum and not a texture
// name. Binding the texture to that unit is up to the caller.
bool ShaderProgram::setTexture(const char* name, int unit) const {
    const GLint loc = locForUniformName(name);
    if (loc == -1 || !ext::glUniform1i) return false;
    ext::glUniform1i(loc, unit);
    return true;
}

// Rejects a negative location, where setUniformInt() would pass it on and return true.
bool ShaderProgram::setTexture(GLint location, int unit) {
    if (location < 0 || !ext::glUniform1i) return false;
    ext::glUniform1i(location, unit);
    return true;
}

// Reads from this program whether or not it is bound. Components the uniform lacks stay 0, so a
// vec2 of (3, 4) comes back as (3, 4, 0, 0); an unknown name gives four zeros.
Vector4 ShaderProgram::getUniformVector(const char* name) const {
    // Room for the largest uniform (a 4x4 matrix): GL writes all of its
    // components, whatever the four we hand back.
    float values[16] = {};
    const GLint loc = locForUniformName(name);
    if (loc >= 0 && ext::glGetUniformfv) ext::glGetUniformfv(program, loc, values);
    return toVector4(values);
}

// Has no effect on the current link; the index applies from the next one. It needs an existing
// program, so it cannot precede the first load.
bool ShaderProgram::bindAttributeTo(GLuint index, const char* name) const {
    if (program == 0 || !ext::glBindAttribLocationARB) return false;
    ext::glBindAttribLocationARB(program, index, name);
    return true;
}

// Sets the constant value used while no array is enabled for that index. It belongs to the
// context, not the program, so it stays when another program is bound.
bool ShaderProgram::setAttribute(const char* name, const Vector4& v) const {
    const GLint loc = indexForAttrName(name);
    if (loc < 0) return false;
    return setAttribute(static_cast<GLuint>(loc), v);
}

bool ShaderProgram::setAttribute(GLuint index, const Vector4& v) {
    if (!ext::glVertexAttrib4fv) return false;
    ext::glVertexAttrib4fv(index, v);
    return true;
}

// Zeros can be the real value or mean that the name was not found; indexForAttrName() tells the
// two apart.
Vector4 ShaderProgram::getAttribute(const char* name) const {
    const GLint loc = indexForAttrName(name);
    if (loc < 0) return Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    return getAttribute(static_cast<GLuint>(loc));
}

Vector4 ShaderProgram::getAttribute(GLuint index) {
    float values[4] = {};
    if (ext::glGetVertexAttribfv) ext::glGetVertexAttribfv(index, GL_CURRENT_VERTEX_ATTRIB, values);
    return toVector4(values);
}

// All four extensions are required. Geometry shaders are asked about separately, as they are
// optional when loading.
bool ShaderProgram::isSupported() {
    return isExtensionSupported("GL_ARB_shading_language_100") &&
           isExtensionSupported("GL_ARB_shader_objects") &&
           isExtensionSupported("GL_ARB_vertex_shader") &&
           isExtensionSupported("GL_ARB_fragment_shader");
}

bool ShaderProgram::isGeometryShaderSupported() {
    return isExtensionSupported("GL_EXT_geometry_shader4");
}

// Without GLSL the string is null and GL raises an error, which leads to the fallback. Reading the
// flag also clears it, so a later checkGlError() does not trip over it; an older pending error
// gives the fallback too.
std::string ShaderProgram::version() {
    const GLubyte* text = glGetString(GL_SHADING_LANGUAGE_VERSION);
    std::string result = text ? reinterpret_cast<const char*>(text) : "";
    if (glGetError() != GL_NO_ERROR) return "1.051";
    return result;
}

// Counts single floats: a limit of 512 leaves room for 128 vec4 uniforms.
int ShaderProgram::maxVertexUniformComponents() { return getInteger(GL_MAX_VERTEX_UNIFORM_COMPONENTS); }
int ShaderProgram::maxVertexAttribs() { return getInteger(GL_MAX_VERTEX_ATTRIBS); }
int ShaderProgram::maxFragmentTextureUnits() { return getInteger(GL_MAX_TEXTURE_IMAGE_UNITS); }
// Can be 0 on hardware that cannot sample textures in a vertex shader.
int ShaderProgram::maxVertexTextureUnits() { return getInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS); }
// A unit sampled in both stages counts twice against this limit.
int ShaderProgram::maxCombinedTextureUnits() { return getInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS); }
// Counts floats as well, so 32 means eight vec4 varyings.
int ShaderProgram::maxVaryingFloats() { return getInteger(GL_MAX_VARYING_FLOATS); }
int ShaderProgram::maxFragmentUniformComponents() {
    return getInteger(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS);
}
// Limits coordinate sets, not samplers, and can be lower than maxFragmentTextureUnits().
int ShaderProgram::maxTextureCoords() { return getInteger(GL_MAX_TEXTURE_COORDS); }
