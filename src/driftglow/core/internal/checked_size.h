// Arithmetic on sizes read from files: every product and sum goes through
// these, so that "cannot overflow" is a property of a function rather than
// of a comment. False (and out untouched) when the result leaves size_t.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driftglow {

inline bool checkedMul(size_t a, size_t b, size_t& out)
{
    size_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return false;
    out = r;
    return true;
}

inline bool checkedAdd(size_t a, size_t b, size_t& out)
{
    size_t r;
    if (__builtin_add_overflow(a, b, &r))
        return false;
    out = r;
    return true;
}

// A 64-bit file field as a size, false when it does not fit.
inline bool fitsSize(uint64_t v, size_t& out)
{
    if (v > SIZE_MAX)
        return false;
    out = static_cast<size_t>(v);
    return true;
}

}  // namespace driftglow
