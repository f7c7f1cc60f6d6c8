#include <driftglow/math/random_component.h>

#include <cstdlib>

namespace driftglow {

int randomInt15()
{
    if constexpr (RAND_MAX == 32767) {
        return std::rand();
    } else if constexpr ((static_cast<unsigned long long>(RAND_MAX) + 1) % 32768 == 0) {
        // The range is a whole multiple of 32768: the low 15 bits are uniform.
        return std::rand() & 0x7fff;
    } else {
        const long long buckets = (static_cast<long long>(RAND_MAX) + 1) / 32768;
        for (;;) {
            const long long r = std::rand();
            if (r < buckets * 32768)
                return static_cast<int>(r / buckets);
        }
    }
}

}  // namespace driftglow
