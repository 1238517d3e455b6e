/*
 * Checks the vector and matrix types and the geometric helpers in plain CPU code, with no GL
 * context. Results are compared with hand-worked numbers or with small reference routines that do
 * not use the operators under test. Rotations are judged by where they send a row vector, so the
 * expected signs and orders all depend on that convention. The random vector tests drive the
 * shared std::rand sequence: they reseed it and replay it to work out which draws the code under
 * test must use.
 */
#include "toolkit/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

// The types convert to float pointers and are read as packed arrays, so padding or an extra member
// would shift the components.
static_assert(sizeof(Vector2) == 2 * sizeof(float), "Vector2 holds x, y only");
static_assert(sizeof(Vector3) == 3 * sizeof(float), "Vector3 holds x, y, z only");
static_assert(sizeof(Vector4) == 4 * sizeof(float), "Vector4 holds x, y, z, w only");
static_assert(sizeof(Matrix3) == 9 * sizeof(float), "Matrix3 holds nine floats");
static_assert(sizeof(Matrix4) == 16 * sizeof(float), "Matrix4 holds sixteen floats");
// Trivial default construction means that a plain Vector3 or Matrix3 holds indeterminate values.
// Code that accumulates into one has to start it explicitly, as the helpers below do with
// Matrix3(0.0f).
static_assert(std::is_trivially_default_constructible_v<Vector3> &&
                  std::is_trivially_default_constructible_v<Matrix3> &&
                  std::is_trivially_copyable_v<Matrix3>,
              "value types stay plain");

namespace {

constexpr float kPi = 3.14159265358979f;
// An absolute tolerance, fit for values around one. Checks on larger numbers pass their own.
constexpr float kTol = 1e-5f;

void expectNear(const Vector3& actual, const Vector3& expected, float tol = kTol) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

void expectNear(const Matrix3& actual, const Matrix3& expected, float tol = kTol) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(actual[i][j], expected[i][j], tol) << "row " << i << ", column " << j;
        }
    }
}

Vector3 row(const Matrix3& m, int i) { return Vector3(m[i][0], m[i][1], m[i][2]); }

// Row vector times matrix, the convention the rotations are written for.
Vector3 apply(const Vector3& v, const Matrix3& m) {
    // Component j is the dot product of v with column j. An axis vector therefore picks out a row:
    // row i of a rotation is the image of axis i.
    return Vector3(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                   v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                   v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]);
}

// Textbook product, kept apart from the class so the operators have a reference.
Matrix3 reference(const Matrix3& a, const Matrix3& b) {
    // The zero start is required, because the loop adds to each element.
    Matrix3 r(0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

Matrix3 fromRows(const Vector3& r0, const Vector3& r1, const Vector3& r2) {
    // The constructor takes columns, so transposing turns the three arguments into rows. transpose
    // returns a reference to the temporary, and the return by value copies it in time.
    return Matrix3(r0, r1, r2).transpose();
}

// Non-symmetric, well conditioned, det = -3.
Matrix3 general() { return fromRows(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 10)); }

// Its determinant is 2.1875 - 3.5 + 7 = 5.6875, used by the determinant test.
Matrix3 other() { return fromRows(Vector3(0.5f, -1, 2), Vector3(3, 0.25f, -4), Vector3(-2, 1, 1.5f)); }

TEST(Vector, PointerConversionAddressesComponentsInOrder) {
    const Vector2 v2(1, 2);
    const Vector3 v3(1, 2, 3);
    const Vector4 v4(1, 2, 3, 4);
    const float* p2 = v2;
    const float* p3 = v3;
    const float* p4 = v4;
    // Equal addresses show that the conversion exposes the object's own storage and not a copy.
    EXPECT_EQ(p2, &v2.x);
    EXPECT_EQ(p2[1], 2.0f);
    EXPECT_EQ(p3, &v3.x);
    EXPECT_EQ(p3[2], 3.0f);
    EXPECT_EQ(p4, &v4.x);
    EXPECT_EQ(p4[3], 4.0f);
}

TEST(Vector, Constants) {
    EXPECT_EQ(Vector3::zero.x + Vector3::zero.y + Vector3::zero.z, 0.0f);
    EXPECT_EQ(Vector3::one.x * Vector3::one.y * Vector3::one.z, 1.0f);
    EXPECT_EQ(Vector3::one.lengthSq(), 3.0f);
    EXPECT_EQ(Vector2::zero.lengthSq(), 0.0f);
    EXPECT_EQ(Vector2::one.x, 1.0f);
    EXPECT_EQ(Vector2::one.y, 1.0f);
}

TEST(Vector, Arithmetic) {
    const Vector3 a(1, -2, 3);
    const Vector3 b(4, 5, -6);
    expectNear(a + b, Vector3(5, 3, -3));
    expectNear(a - b, Vector3(-3, -7, 9));
    expectNear(2.0f * a, Vector3(2, -4, 6));
    // 4 - 10 - 18 = -24, exact in float, so no tolerance is needed.
    EXPECT_EQ(dot(a, b), 4.0f - 10.0f - 18.0f);

    Vector3 c = a;
    // Uses the value of the compound assignment itself, so the returned reference is tested too. c
    // keeps (3, -6, 9) for the division below.
    expectNear(c *= 3.0f, Vector3(3, -6, 9));
    expectNear(c /= 2.0f, Vector3(1.5f, -3, 4.5f));
    // 4 + 9 + 36 = 49, so the length is the whole number 7.
    EXPECT_FLOAT_EQ(Vector3(2, 3, 6).length(), 7.0f);
    EXPECT_EQ(Vector3(2, 3, 6).lengthSq(), 49.0f);

    Vector2 d(3, 4);
    EXPECT_FLOAT_EQ(d.length(), 5.0f);
    EXPECT_EQ(d.lengthSq(), 25.0f);
    d *= 2.0f;
    EXPECT_EQ(d.x, 6.0f);
    EXPECT_EQ(d.y, 8.0f);
}

TEST(Vector, CrossFollowsRightHandRule) {
    expectNear(cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), Vector3(0, 0, 1));
    expectNear(cross(Vector3(0, 1, 0), Vector3(0, 0, 1)), Vector3(1, 0, 0));
    expectNear(cross(Vector3(0, 0, 1), Vector3(1, 0, 0)), Vector3(0, 1, 0));
    const Vector3 a(1, 2, 3);
    const Vector3 b(-4, 0.5f, 2);
    const Vector3 c = cross(a, b);
    EXPECT_NEAR(dot(c, a), 0.0f, kTol);
    EXPECT_NEAR(dot(c, b), 0.0f, kTol);
    // By hand: 2*2 - 3*0.5 = 2.5, 3*(-4) - 1*2 = -14 and 1*0.5 - 2*(-4) = 8.5. The dot products
    // alone would not notice a wrong sign or length.
    expectNear(c, Vector3(2.5f, -14, 8.5f));
}

TEST(Vector, NormalizeAndClampWorkInPlace) {
    Vector3 v(3, 0, 4);
    Vector3& n = v.normalize();
    // The result must be the same object, which is what allows calls to be chained.
    EXPECT_EQ(&n, &v);
    expectNear(v, Vector3(0.6f, 0.0f, 0.8f));

    Vector3 c(-2, 0.5f, 3);
    // Each component is limited on its own: -2 rises to 0, 0.5 stays and 3 drops to 1.
    Vector3& r = c.clamp(0, 1);
    EXPECT_EQ(&r, &c);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.y, 0.5f);
    EXPECT_EQ(c.z, 1.0f);
}

TEST(Vector, OctantTable) {
    struct Case {
        Vector3 v;
        int expected;
    };
    // Bit 0 stands for x, bit 1 for y and bit 2 for z, each set when the component is not above
    // zero. (1, -1, -1) gives 2 + 4 = 6. Zero and negative zero count as not positive, so the
    // origin lands in 7.
    const Case cases[] = {
        {{1, 1, 1}, 0},   {{-1, 1, 1}, 1},  {{1, -1, 1}, 2},    {{-1, -1, 1}, 3}, {{1, 1, -1}, 4},
        {{-1, 1, -1}, 5}, {{1, -1, -1}, 6}, {{-1, -1, -1}, 7},  {{0, 0, 0}, 7},   {{0, 1, 1}, 1},
        {{1, 0, 1}, 2},   {{1, 1, 0}, 4},   {{-0.0f, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(octant(c.v), c.expected) << c.v.x << ", " << c.v.y << ", " << c.v.z;
    }
}

TEST(Vector, ClosestPointToSegment) {
    // Awkward ends so that a + l * d would not reproduce them bit for bit.
    const Vector3 a(0.1f, 0.7f, -0.3f);
    const Vector3 b(1.3f, -0.9f, 2.1f);
    const Vector3 dir = b - a;

    struct Case {
        const char* name;
        Vector3 p;
        Vector3 expected;
        bool exact;
    };
    // Points projecting outside the segment must return the end itself, hence the exact
    // comparison. In the middle case the offset is a cross product with dir, perpendicular to the
    // segment, so it does not move the projection from 0.5.
    const Case cases[] = {
        {"behind a", a - 0.5f * dir + Vector3(0, 0.2f, 0.1f), a, true},
        {"beyond b", b + 0.25f * dir + Vector3(0.3f, 0, 0), b, true},
        {"on a", a, a, false},
        {"middle, offset", a + 0.5f * dir + 3.0f * cross(dir, Vector3(0, 0, 1)), a + 0.5f * dir, false},
        {"quarter", a + 0.25f * dir, a + 0.25f * dir, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3 r = closestPointToSegment(c.p, a, b);
        if (c.exact) {
            EXPECT_EQ(r.x, c.expected.x);
            EXPECT_EQ(r.y, c.expected.y);
            EXPECT_EQ(r.z, c.expected.z);
        } else {
            expectNear(r, c.expected);
        }
    }

    // Both ends coincide, so the squared length is zero. The result must be the point itself and
    // not the NaN that dividing 0 by 0 would give.
    const Vector3 r = closestPointToSegment(Vector3(5, 5, 5), a, a);
    EXPECT_EQ(r.x, a.x);
    EXPECT_EQ(r.y, a.y);
    EXPECT_EQ(r.z, a.z);
}

TEST(RandomVector, HasRequestedLengthAndCoversEveryOctant) {
    // A fixed seed makes the sequence repeatable on a given C library.
    std::srand(7);
    bool seen[8] = {};
    for (int i = 0; i < 2000; ++i) {
        const Vector3 v = Vector3::getRandomVector(5.0f);
        EXPECT_NEAR(v.length(), 5.0f, 1e-5f);
        seen[octant(v)] = true;
        const Vector2 w = Vector2::getRandomVector(0.25f);
        EXPECT_NEAR(w.length(), 0.25f, 1e-6f);
    }
    // Components drawn outside [-1, 1] would push nearly every direction
    // into the positive octant.
    for (int o = 0; o < 8; ++o) EXPECT_TRUE(seen[o]) << "octant " << o;
}

// The generator's draw for one component, written out independently.
float component(int r) { return static_cast<float>(r * 2.0 / RAND_MAX - 1.0); }

// Finds, after srand(seed), the first group of N draws whose squared length is
// below the threshold but within a factor of two of it (so a misplaced
// threshold shows), then checks that getRandomVector skips it: the result is
// the next long group scaled, and exactly those draws were consumed.
template <int N, typename Draw>
void checkRedraw(unsigned seed, long maxGroups, Draw draw) {
    // First pass: only locates the short group. A group of two components of 0.006 each has the
    // squared length 0.000072 and qualifies.
    std::srand(seed);
    long shortGroup = -1;
    for (long g = 0; g < maxGroups && shortGroup < 0; ++g) {
        float sq = 0.0f;
        for (int k = 0; k < N; ++k) {
            const float c = component(std::rand());
            sq += c * c;
        }
        if (sq < 0.0001f && sq >= 0.00005f) shortGroup = g;
    }
    ASSERT_GE(shortGroup, 0) << "no short draw in the searched range";

    // Second pass: rewinds to the start of the short group and repeats the redraw rule
    // independently, keeping the last group in comps and each draw in raw.
    std::srand(seed);
    for (long i = 0; i < shortGroup * N; ++i) std::rand();
    std::vector<int> raw;
    std::vector<float> comps;
    float sq = 0.0f;
    do {
        comps.clear();
        sq = 0.0f;
        for (int k = 0; k < N; ++k) {
            const int r = std::rand();
            raw.push_back(r);
            comps.push_back(component(r));
            sq += comps.back() * comps.back();
        }
    } while (sq < 0.0001f);
    // The draw after the accepted group. It serves as a marker: using one draw too many or too few
    // makes the comparison below fail.
    const int next = std::rand();
    // At least two groups must have been read, otherwise the short one was not rejected and the
    // test would prove nothing.
    ASSERT_GE(raw.size(), 2u * N);

    // Third pass: the same starting point again, now with the code under test doing the drawing.
    std::srand(seed);
    for (long i = 0; i < shortGroup * N; ++i) std::rand();
    const std::vector<float> got = draw();
    EXPECT_EQ(std::rand(), next) << "wrong number of draws consumed";

    // The 5 must match the length that the callers' lambdas pass to getRandomVector.
    const float scale = 5.0f / std::sqrt(sq);
    ASSERT_EQ(got.size(), static_cast<size_t>(N));
    for (int k = 0; k < N; ++k) EXPECT_FLOAT_EQ(got[k], comps[k] * scale) << "component " << k;
}

TEST(RandomVector, RedrawsShortDraws) {
    // If draws are uniform, a suitable pair turns up about once in 25,000 groups and a suitable
    // triple about once in 3 million, which is why the second limit is larger.
    checkRedraw<2>(1, 10000000, [] {
        const Vector2 v = Vector2::getRandomVector(5.0f);
        return std::vector<float>{v.x, v.y};
    });
    checkRedraw<3>(1, 50000000, [] {
        const Vector3 v = Vector3::getRandomVector(5.0f);
        return std::vector<float>{v.x, v.y, v.z};
    });
}

TEST(Matrix3, StorageAndConstruction) {
    const Matrix3 m(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9));
    // The constructor arguments are columns, so row 0 collects their first components: 1, 4, 7.
    expectNear(row(m, 0), Vector3(1, 4, 7));
    expectNear(row(m, 1), Vector3(2, 5, 8));
    expectNear(row(m, 2), Vector3(3, 6, 9));
    // Row 0's pointer spans all nine in row-major order.
    const float* all = m[0];
    // For example, k = 4 is row 1, column 1.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(all[k], m[k / 3][k % 3]);
    EXPECT_EQ(m[1], all + 3);

    Matrix3 s(2.5f);
    expectNear(s, Matrix3(Vector3(2.5f, 0, 0), Vector3(0, 2.5f, 0), Vector3(0, 0, 2.5f)));
    // Assigning a scalar sets the diagonal and clears the rest. It does not fill all nine
    // elements.
    s = -1.0f;
    expectNear(s, -1.0f * Matrix3::identity());
    expectNear(Matrix3::scale(Vector3(2, 3, 4)),
               fromRows(Vector3(2, 0, 0), Vector3(0, 3, 0), Vector3(0, 0, 4)));
    expectNear(Matrix3::mirrorX(), Matrix3::scale(Vector3(-1, 1, 1)));
    expectNear(Matrix3::mirrorY(), Matrix3::scale(Vector3(1, -1, 1)));
    expectNear(Matrix3::mirrorZ(), Matrix3::scale(Vector3(1, 1, -1)));

    // Works on a copy, since transpose changes its object and m is needed for the comparison.
    Matrix3 t = m;
    Matrix3& tr = t.transpose();
    EXPECT_EQ(&tr, &t);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(t[i][j], m[j][i]);

    Matrix4 m4;
    // Only addresses are compared, so the contents of m4 do not matter.
    EXPECT_EQ(m4[1], m4[0] + 4);
    EXPECT_EQ(m4[3], m4[0] + 12);
}

TEST(Matrix3, ElementwiseArithmetic) {
    const Matrix3 a = general();
    const Matrix3 b = other();
    Matrix3 sum(0.0f);
    Matrix3 diff(0.0f);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            sum[i][j] = a[i][j] + b[i][j];
            diff[i][j] = a[i][j] - b[i][j];
        }
    }
    expectNear(a + b, sum);
    expectNear(a - b, diff);
    Matrix3 c = a;
    expectNear(c += b, sum);
    c = a;
    expectNear(c -= b, diff);

    expectNear(a * 2.0f, a + a);
    expectNear(2.0f * a, a + a);
    c = a;
    expectNear(c *= 3.0f, a + a + a);
    // c holds 3a from the line above, so dividing by 3 leads back to a.
    expectNear(c /= 3.0f, a);
}

TEST(Matrix3, ProductIsRowByColumnAndSafeWhenAliased) {
    const Matrix3 a = general();
    const Matrix3 b = other();
    expectNear(a * b, reference(a, b));
    // Both orders are checked because the product does not commute. Swapped operands would show.
    expectNear(b * a, reference(b, a));

    Matrix3 c = a;
    c *= b;
    expectNear(c, reference(a, b));

    Matrix3 m = a;
    // Here the right operand is the object being written, so storing elements before all are read
    // would spoil the later ones. The first element is 1*1 + 2*4 + 3*7 = 30.
    m *= m;
    expectNear(m, fromRows(Vector3(30, 36, 45), Vector3(66, 81, 102), Vector3(109, 134, 169)));
}

TEST(Matrix3, DeterminantAndInverse) {
    const Matrix3 a = general();
    // 1*(50 - 48) - 2*(40 - 42) + 3*(32 - 35) = 2 + 4 - 9 = -3.
    EXPECT_FLOAT_EQ(a.det(), -3.0f);
    EXPECT_FLOAT_EQ(other().det(), 5.6875f);
    // The determinant of a product is the product of the determinants, -17.0625. The entries are
    // larger here and so is the rounding error, hence the wider tolerance.
    EXPECT_NEAR(reference(a, other()).det(), -3.0f * 5.6875f, 1e-3f);
    // The axis has length 1, as 0.36 + 0.64 = 1, so this is a pure rotation with determinant 1.
    EXPECT_FLOAT_EQ(Matrix3::rotate(Vector3(0.6f, 0, 0.8f), 1.1f).det(), 1.0f);

    for (const Matrix3& m : {a, other(), Matrix3::scale(Vector3(2, -4, 0.5f))}) {
        Matrix3 inv = m;
        Matrix3& r = inv.invert();
        EXPECT_EQ(&r, &inv);
        expectNear(m * inv, Matrix3::identity(), 1e-5f);
        expectNear(inv * m, Matrix3::identity(), 1e-5f);
    }

    for (float angle : {0.3f, 1.2f, -2.5f}) {
        Matrix3 inv = Matrix3::rotateX(angle);
        inv.invert();
        // For a rotation the inverse equals the transpose, which gives an expected value that does
        // not depend on the inversion code.
        expectNear(inv, Matrix3::rotateX(angle).transpose());
    }
}

TEST(Matrix3, QuarterTurnsMoveAxesCounterClockwise) {
    struct Case {
        const char* name;
        Matrix3 m;
        Vector3 from;
        Vector3 to;
    };
    // Two axes per rotation fix the sign: a turn in the wrong direction would send each of them to
    // the opposite side.
    const Case cases[] = {
        {"x: y to z", Matrix3::rotateX(kPi / 2), Vector3(0, 1, 0), Vector3(0, 0, 1)},
        {"x: z to -y", Matrix3::rotateX(kPi / 2), Vector3(0, 0, 1), Vector3(0, -1, 0)},
        {"y: z to x", Matrix3::rotateY(kPi / 2), Vector3(0, 0, 1), Vector3(1, 0, 0)},
        {"y: x to -z", Matrix3::rotateY(kPi / 2), Vector3(1, 0, 0), Vector3(0, 0, -1)},
        {"z: x to y", Matrix3::rotateZ(kPi / 2), Vector3(1, 0, 0), Vector3(0, 1, 0)},
        {"z: y to -x", Matrix3::rotateZ(kPi / 2), Vector3(0, 1, 0), Vector3(-1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(apply(c.from, c.m), c.to);
    }

    const Matrix3 z = Matrix3::rotateZ(kPi / 2);
    // The same turn read straight from the storage: row 0 is the image of x and row 1 the image of
    // y.
    expectNear(row(z, 0), Vector3(0, 1, 0));
    expectNear(row(z, 1), Vector3(-1, 0, 0));
    expectNear(row(z, 2), Vector3(0, 0, 1));
}

TEST(Matrix3, AxisAngleMatchesAxisRotations) {
    for (float angle : {0.0f, 0.4f, kPi / 2, 2.7f, -1.3f}) {
        SCOPED_TRACE(angle);
        expectNear(Matrix3::rotate(Vector3(1, 0, 0), angle), Matrix3::rotateX(angle));
        expectNear(Matrix3::rotate(Vector3(0, 1, 0), angle), Matrix3::rotateY(angle));
        expectNear(Matrix3::rotate(Vector3(0, 0, 1), angle), Matrix3::rotateZ(angle));
    }
}

// The unit axes leave the x*y*t style terms at zero; a skew axis exercises
// every term of the formula.
TEST(Matrix3, AxisAngleAboutSkewAxisIsProperRotation) {
    // The length is sqrt(1 + 4 + 4) = 3, so dividing by 3 gives a unit axis.
    const Vector3 n = Vector3(1, -2, 2) /= 3.0f;
    const float angle = 0.9f;
    const Matrix3 m = Matrix3::rotate(n, angle);

    // A rotation leaves its own axis where it is.
    expectNear(apply(n, m), n);
    Matrix3 mt = m;
    mt.transpose();
    expectNear(m * mt, Matrix3::identity());
    // Orthogonality alone would also admit a mirror image. The determinant of +1 rules that out.
    EXPECT_NEAR(m.det(), 1.0f, kTol);

    // Counter-clockwise seen from the tip: u turns towards n x u.
    const Vector3 u = Vector3(2, 2, 1) /= 3.0f;
    // The expected value below holds only for a vector perpendicular to the axis: (2 - 4 + 2) / 9
    // = 0.
    ASSERT_NEAR(dot(u, n), 0.0f, kTol);
    const Vector3 expected = std::cos(angle) * u + std::sin(angle) * cross(n, u);
    expectNear(apply(u, m), expected);
}

TEST(Matrix3, YawPitchRoll) {
    // One angle at a time shows which argument drives which axis: the first turns about y, the
    // second about x and the third about z.
    for (float yaw : {0.0f, 0.7f, -2.2f}) {
        expectNear(Matrix3::rotate(yaw, 0.0f, 0.0f), Matrix3::rotateY(yaw));
        expectNear(Matrix3::rotate(0.0f, yaw, 0.0f), Matrix3::rotateX(yaw));
        expectNear(Matrix3::rotate(0.0f, 0.0f, yaw), Matrix3::rotateZ(yaw));
    }
    // Applied to a row vector: roll first, then yaw, then pitch.
    const float yaw = 0.5f;
    const float pitch = -1.1f;
    const float roll = 2.0f;
    const Vector3 v(0.3f, -0.8f, 1.7f);
    const Vector3 stepwise =
        apply(apply(apply(v, Matrix3::rotateZ(roll)), Matrix3::rotateY(yaw)), Matrix3::rotateX(pitch));
    expectNear(apply(v, Matrix3::rotate(yaw, pitch, roll)), stepwise);
}

TEST(Matrix3, GlMatrixLayout) {
    const Matrix3 m = general();
    for (bool withTranslation : {false, true}) {
        SCOPED_TRACE(withTranslation ? "with translation" : "without translation");
        float out[16];
        // Filled with a value the matrix does not contain, so that an element left unwritten is
        // noticed.
        for (float& f : out) f = 99.0f;
        const Vector3 t(-1.5f, 2.0f, 7.25f);
        if (withTranslation)
            m.getGlMatrix(out, t);
        else
            m.getGlMatrix(out);
        for (int i = 0; i < 3; ++i) {
            // Row i goes to four consecutive floats starting at 4 * i, so m[1][2] = 6 lands in
            // out[6].
            for (int j = 0; j < 3; ++j) EXPECT_EQ(out[4 * i + j], m[i][j]);
            EXPECT_EQ(out[4 * i + 3], 0.0f);
        }
        // The translation takes elements 12 to 14, where GL expects it. The overload without one
        // must write zeros there.
        EXPECT_EQ(out[12], withTranslation ? t.x : 0.0f);
        EXPECT_EQ(out[13], withTranslation ? t.y : 0.0f);
        EXPECT_EQ(out[14], withTranslation ? t.z : 0.0f);
        EXPECT_EQ(out[15], 1.0f);
    }

    // Read column-major, the first column is where the x axis goes.
    float gl[16];
    Matrix3::rotateZ(kPi / 2).getGlMatrix(gl);
    EXPECT_NEAR(gl[0], 0.0f, kTol);
    EXPECT_NEAR(gl[1], 1.0f, kTol);
    EXPECT_NEAR(gl[2], 0.0f, kTol);

    // A null destination must be tolerated by both overloads. The check is simply that the calls
    // return.
    m.getGlMatrix(nullptr);
    m.getGlMatrix(nullptr, Vector3(1, 2, 3));
}

}  // namespace
