// Arithmetic on sizes and offsets that come from files: each helper gives
// false when the exact result does not fit its type, so that "cannot
// overflow" is the property of a call rather than of a comment. The result
// is written only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace driftglow {

template <class T, class A, class B>
bool checkedAdd(A a, B b, T& out)
{
    static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
    T r;
    if (__builtin_add_overflow(a, b, &r))
        return false;
    out = r;
    return true;
}

template <class T, class A, class B>
bool checkedMul(A a, B b, T& out)
{
    static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
    T r;
    if (__builtin_mul_overflow(a, b, &r))
        return false;
    out = r;
    return true;
}

template <class T, class A, class B>
bool checkedSub(A a, B b, T& out)
{
    static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
    T r;
    if (__builtin_sub_overflow(a, b, &r))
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
