#include <cstdio>

#include <driftglow/math/matrix3.h>

using namespace driftglow;

int main()
{
    const Vector3 v = rotateZ(1.5707964f) * Vector3(1, 0, 0);
    if (v.y > -0.999f) {
        std::puts("installed Driftglow::math gave a wrong rotation");
        return 1;
    }
    std::puts("installed Driftglow package: found and linked");
    return 0;
}
