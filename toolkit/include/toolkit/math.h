#pragma once
// Single-precision vectors and 3x3/4x4 matrices.
//
// Matrices are stored row-major and transform row vectors (v' = v * M), so in
// A * B the transform A acts first. The same storage read by OpenGL as
// column-major describes that transform for column vectors, which is why the
// arrays go to GL untransposed.

#include <cmath>

class Vector2 {
public:
    float x, y;

    Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    operator const float*() const { return &x; }

    Vector2& operator*=(float f) {
        x *= f;
        y *= f;
        return *this;
    }

    [[nodiscard]] float lengthSq() const { return x * x + y * y; }
    [[nodiscard]] float length() const { return std::sqrt(lengthSq()); }

    // Uses rand(); redraws until the draw is long enough to scale safely.
    static Vector2 getRandomVector(float len);

    static const Vector2 zero;
    static const Vector2 one;
};

class Vector3 {
public:
    float x, y, z;

    Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    operator const float*() const { return &x; }

    Vector3& operator*=(float f) {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    Vector3& operator/=(float f) {
        x /= f;
        y /= f;
        z /= f;
        return *this;
    }

    [[nodiscard]] float lengthSq() const { return x * x + y * y + z * z; }
    [[nodiscard]] float length() const { return std::sqrt(lengthSq()); }

    Vector3& clamp(float lo, float hi) {
        x = clampComponent(x, lo, hi);
        y = clampComponent(y, lo, hi);
        z = clampComponent(z, lo, hi);
        return *this;
    }

    // The zero vector becomes NaN; callers that may hold one check first.
    Vector3& normalize() { return *this /= length(); }

    static Vector3 getRandomVector(float len);

    static const Vector3 zero;
    static const Vector3 one;

private:
    static float clampComponent(float v, float lo, float hi) {
        if (v < lo) return lo;
        if (v > hi) return hi;
        return v;
    }
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) {
    return Vector3(a.x + b.x, a.y + b.y, a.z + b.z);
}

inline Vector3 operator-(const Vector3& a, const Vector3& b) {
    return Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
}

inline Vector3 operator*(float f, const Vector3& v) { return Vector3(f * v.x, f * v.y, f * v.z); }

[[nodiscard]] inline float dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

[[nodiscard]] inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Clamping to the ends returns them unchanged rather than a + l * d, so
// callers can compare the result with a or b exactly. A segment of zero
// length has only one point, a.
[[nodiscard]] inline Vector3 closestPointToSegment(const Vector3& p, const Vector3& a,
                                                   const Vector3& b) {
    Vector3 d = b - a;
    const float l = d.length();
    if (l == 0.0f) return a;
    d /= l;
    const float t = dot(d, p - a);
    if (t < 0.0f) return a;
    if (t > l) return b;
    return a + t * d;
}

// Bit 0 for x, bit 1 for y, bit 2 for z, set when the component is not
// positive, so the origin lands in octant 7.
[[nodiscard]] inline int octant(const Vector3& v) {
    return (v.x <= 0.0f ? 1 : 0) | (v.y <= 0.0f ? 2 : 0) | (v.z <= 0.0f ? 4 : 0);
}

class Vector4 {
public:
    float x, y, z, w;

    Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    operator const float*() const { return &x; }
};

class Matrix3 {
public:
    Matrix3() = default;

    // a on the diagonal: Matrix3(1) is the identity.
    explicit Matrix3(float a) { *this = a; }

    // The three vectors become the columns.
    Matrix3(const Vector3& c0, const Vector3& c1, const Vector3& c2)
        : m_{c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z} {}

    Matrix3& operator=(float a) {
        m_[0] = a;
        m_[1] = 0.0f;
        m_[2] = 0.0f;
        m_[3] = 0.0f;
        m_[4] = a;
        m_[5] = 0.0f;
        m_[6] = 0.0f;
        m_[7] = 0.0f;
        m_[8] = a;
        return *this;
    }

    // Row pointers; row 0 addresses all nine floats in storage order.
    float* operator[](int row) { return m_ + 3 * row; }
    const float* operator[](int row) const { return m_ + 3 * row; }

    Matrix3& operator+=(const Matrix3& o) {
        for (int i = 0; i < 9; ++i) m_[i] += o.m_[i];
        return *this;
    }
    Matrix3& operator-=(const Matrix3& o) {
        for (int i = 0; i < 9; ++i) m_[i] -= o.m_[i];
        return *this;
    }
    Matrix3& operator*=(float f) {
        for (float& e : m_) e *= f;
        return *this;
    }
    Matrix3& operator/=(float f) {
        for (float& e : m_) e /= f;
        return *this;
    }
    // Reads both factors from copies: in m *= m the right one is *this too.
    Matrix3& operator*=(const Matrix3& o) {
        const Matrix3 a = *this;
        const Matrix3 b = o;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m_[3 * i + j] = a.m_[3 * i] * b.m_[j] + a.m_[3 * i + 1] * b.m_[3 + j] +
                                a.m_[3 * i + 2] * b.m_[6 + j];
            }
        }
        return *this;
    }

    [[nodiscard]] float det() const {
        const float* r0 = m_;
        const float* r1 = m_ + 3;
        const float* r2 = m_ + 6;
        return (r1[1] * r2[2] - r1[2] * r2[1]) * r0[0] - (r1[0] * r2[2] - r1[2] * r2[0]) * r0[1] +
               (r1[0] * r2[1] - r1[1] * r2[0]) * r0[2];
    }

    // Adjugate over determinant; a singular matrix turns into inf/NaN.
    Matrix3& invert() {
        const float d = det();
        const Matrix3 a = *this;
        const float* r0 = a.m_;
        const float* r1 = a.m_ + 3;
        const float* r2 = a.m_ + 6;
        m_[0] = (r1[1] * r2[2] - r1[2] * r2[1]) / d;
        m_[1] = (r0[2] * r2[1] - r0[1] * r2[2]) / d;
        m_[2] = (r0[1] * r1[2] - r0[2] * r1[1]) / d;
        m_[3] = (r1[2] * r2[0] - r1[0] * r2[2]) / d;
        m_[4] = (r0[0] * r2[2] - r0[2] * r2[0]) / d;
        m_[5] = (r0[2] * r1[0] - r0[0] * r1[2]) / d;
        m_[6] = (r1[0] * r2[1] - r1[1] * r2[0]) / d;
        m_[7] = (r0[1] * r2[0] - r0[0] * r2[1]) / d;
        m_[8] = (r0[0] * r1[1] - r0[1] * r1[0]) / d;
        return *this;
    }

    Matrix3& transpose() {
        swap(m_[1], m_[3]);
        swap(m_[2], m_[6]);
        swap(m_[5], m_[7]);
        return *this;
    }

    static Matrix3 identity() { return Matrix3(1.0f); }

    static Matrix3 scale(const Vector3& v) {
        Matrix3 r(1.0f);
        r.m_[0] = v.x;
        r.m_[4] = v.y;
        r.m_[8] = v.z;
        return r;
    }

    static Matrix3 rotateX(float angle) {
        const float c = cosOf(angle);
        const float s = sinOf(angle);
        return rows(1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c);
    }

    static Matrix3 rotateY(float angle) {
        const float c = cosOf(angle);
        const float s = sinOf(angle);
        return rows(c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c);
    }

    static Matrix3 rotateZ(float angle) {
        const float c = cosOf(angle);
        const float s = sinOf(angle);
        return rows(c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f);
    }

    // Counter-clockwise about the axis seen from its tip. The axis must be
    // of unit length; it is used as given.
    static Matrix3 rotate(const Vector3& axis, float angle) {
        const float c = cosOf(angle);
        const float s = sinOf(angle);
        const float t = 1.0f - c;
        const float x = axis.x;
        const float y = axis.y;
        const float z = axis.z;
        return rows(x * x + (1.0f - x * x) * c, x * y * t + z * s, x * z * t - y * s, x * y * t - z * s,
                    y * y + (1.0f - y * y) * c, y * z * t + x * s, x * z * t + y * s, y * z * t - x * s,
                    z * z + (1.0f - z * z) * c);
    }

    // Yaw about Y, pitch about X, roll about Z; applied roll, yaw, pitch.
    static Matrix3 rotate(float yaw, float pitch, float roll) {
        Matrix3 r = rotateZ(roll);
        r *= rotateY(yaw);
        r *= rotateX(pitch);
        return r;
    }

    static Matrix3 mirrorX() { return scale(Vector3(-1.0f, 1.0f, 1.0f)); }
    static Matrix3 mirrorY() { return scale(Vector3(1.0f, -1.0f, 1.0f)); }
    static Matrix3 mirrorZ() { return scale(Vector3(1.0f, 1.0f, -1.0f)); }

    // A 4x4 array for glLoadMatrixf/glMultMatrixf: the rows go into the
    // columns of the upper-left block. Null out is ignored.
    void getGlMatrix(float* out) const { getGlMatrix(out, Vector3(0.0f, 0.0f, 0.0f)); }

    // As above, with t as the translation column.
    void getGlMatrix(float* out, const Vector3& t) const {
        if (out == nullptr) return;
        for (int i = 0; i < 3; ++i) {
            out[4 * i] = m_[3 * i];
            out[4 * i + 1] = m_[3 * i + 1];
            out[4 * i + 2] = m_[3 * i + 2];
            out[4 * i + 3] = 0.0f;
        }
        out[12] = t.x;
        out[13] = t.y;
        out[14] = t.z;
        out[15] = 1.0f;
    }

private:
    float m_[9];

    static Matrix3 rows(float a, float b, float c, float d, float e, float f, float g, float h,
                        float i) {
        Matrix3 r;
        r.m_[0] = a;
        r.m_[1] = b;
        r.m_[2] = c;
        r.m_[3] = d;
        r.m_[4] = e;
        r.m_[5] = f;
        r.m_[6] = g;
        r.m_[7] = h;
        r.m_[8] = i;
        return r;
    }

    // Evaluated in double and rounded once, so every build gets the same
    // value whatever float approximation its math library would offer.
    static float cosOf(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }
    static float sinOf(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }

    static void swap(float& a, float& b) {
        const float t = a;
        a = b;
        b = t;
    }
};

inline Matrix3 operator+(const Matrix3& a, const Matrix3& b) {
    Matrix3 r = a;
    return r += b;
}

inline Matrix3 operator-(const Matrix3& a, const Matrix3& b) {
    Matrix3 r = a;
    return r -= b;
}

inline Matrix3 operator*(const Matrix3& a, const Matrix3& b) {
    Matrix3 r = a;
    return r *= b;
}

inline Matrix3 operator*(const Matrix3& m, float f) {
    Matrix3 r = m;
    return r *= f;
}

inline Matrix3 operator*(float f, const Matrix3& m) {
    Matrix3 r = m;
    return r *= f;
}

class Matrix4 {
public:
    Matrix4() = default;

    // Row pointers; row 0 addresses all sixteen floats in storage order.
    float* operator[](int row) { return m_ + 4 * row; }
    const float* operator[](int row) const { return m_ + 4 * row; }

private:
    float m_[16];
};
