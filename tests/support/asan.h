// DRIFTGLOW_TEST_ASAN is defined in a build under AddressSanitizer: GCC
// says so with a macro, clang only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DRIFTGLOW_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRIFTGLOW_TEST_ASAN 1
#endif
#endif
