/*
 * Takes lengths from lengthSq(), clamps components in place and draws random vectors by rejection
 * and rescaling.
 */
#include <driftglow/math/vector3.h>

#include <cmath>

#include <driftglow/math/random_component.h>

namespace driftglow {

// Constant-initialized through the constexpr constructor, so static initializers elsewhere can
// already read them.
const Vector3 Vector3::zero(0.0f, 0.0f, 0.0f);
const Vector3 Vector3::one(1.0f, 1.0f, 1.0f);

float Vector3::length() const { return std::sqrt(lengthSq()); }

static void clampComponent(float& c, float lo, float hi)
{
    if (c < lo)
        c = lo;
    else if (c > hi)
        c = hi;
}

Vector3& Vector3::clamp(float lo, float hi)
{
    clampComponent(x, lo, hi);
    clampComponent(y, lo, hi);
    clampComponent(z, lo, hi);
    return *this;
}

Vector3 Vector3::getRandomVector(float len)
{
    Vector3 v;
    do {
        v.x = randomComponent();
        v.y = randomComponent();
        v.z = randomComponent();
    } while (v.lengthSq() < 0.0001f);
    // The loop leaves a length of at least about 0.01, so this division stays well-behaved: (0.3,
    // 0, 0.4) with len 2 scales by 4.
    v *= len / v.length();
    return v;
}

}  // namespace driftglow
