/*
 * Uses the installed package as an outside program would, checking a rotation, the version in
 * headers and library, and the status of a failed open, and returns 1 at the first mismatch.
 */
#include <cstdio>
#include <cstring>

#include <driftglow/driftglow.h>

using namespace driftglow;

int main()
{
    // A quarter turn takes +X to -Y here, so y must come out close to -1.
    const Vector3 v = rotateZ(1.5707964f) * Vector3(1, 0, 0);
    if (v.y > -0.999f) {
        std::puts("installed Driftglow::math gave a wrong rotation");
        return 1;
    }
    if (std::strcmp(version().string, DRIFTGLOW_VERSION_STRING) != 0 || version().major != DRIFTGLOW_VERSION_MAJOR) {
        std::printf("installed headers say %s, the library %s\n", DRIFTGLOW_VERSION_STRING, version().string);
        return 1;
    }
    // A failure a program can act on, without reading the texts.
    delete openResourceFile("driftglow-consumer-no-such-file.bmp");
    const LoadResult missing = lastLoadResult();
    if (missing.status != LoadStatus::NotFound) {
        std::printf("installed Driftglow::resource: a missing file gives %s, not NotFound\n",
                    loadStatusName(missing.status));
        return 1;
    }
    std::puts("installed Driftglow package: found and linked");
    return 0;
}
