#include "toolkit/math.h"

#include <cstdlib>

// Constant-initialised (constexpr constructors), so other translation units may
// use them from their own static initialisers.
const Vector2 Vector2::zero(0.0f, 0.0f);
const Vector2 Vector2::one(1.0f, 1.0f);
const Vector3 Vector3::zero(0.0f, 0.0f, 0.0f);
const Vector3 Vector3::one(1.0f, 1.0f, 1.0f);

namespace {

// Squared lengths below this are redrawn, so the final scaling never divides
// by zero and never blows rounding noise up into the direction.
constexpr float kMinDrawLengthSq = 0.0001f;

// One component in [-1, 1]. Divides by RAND_MAX rather than a fixed 32767 so
// the range holds on C libraries whose generator is wider than 15 bits.
float drawComponent() { return static_cast<float>(std::rand() * 2.0 / RAND_MAX - 1.0); }

}  // namespace

Vector2 Vector2::getRandomVector(float len) {
    Vector2 v;
    do {
        v.x = drawComponent();
        v.y = drawComponent();
    } while (v.lengthSq() < kMinDrawLengthSq);
    return v *= len / v.length();
}

Vector3 Vector3::getRandomVector(float len) {
    Vector3 v;
    do {
        v.x = drawComponent();
        v.y = drawComponent();
        v.z = drawComponent();
    } while (v.lengthSq() < kMinDrawLengthSq);
    return v *= len / v.length();
}
