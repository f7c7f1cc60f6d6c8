/*
 * Defines the constant 2D vectors, the vector length and a random vector of given length.
 */
#include <driftglow/math/small_records.h>

#include <cmath>

#include <driftglow/math/random_component.h>

namespace driftglow {

const Vector2 Vector2::zero(0.0f, 0.0f);
const Vector2 Vector2::one(1.0f, 1.0f);

float Vector2::length() const { return std::sqrt(lengthSq()); }

Vector2 Vector2::getRandomVector(float len)
{
    Vector2 v;
    // Draws shorter than 0.01 are repeated, which keeps the scale factor below about 100 * len.
    do {
        v.x = randomComponent();
        v.y = randomComponent();
    } while (v.lengthSq() < 0.0001f);
    v *= len / v.length();
    return v;
}

}  // namespace driftglow
