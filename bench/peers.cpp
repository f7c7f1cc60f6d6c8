/*
 * Traces a peer's symbol through dladdr to its library file, then puts that path in the benchmark
 * context and tests it against the expected name.
 */
#include "bench/peers.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

std::string libraryOf(const void* symbol)
{
    Dl_info info{};
    if (!dladdr(symbol, &info) || !info.dli_fname || !*info.dli_fname)
        return "?";
    char* real = realpath(info.dli_fname, nullptr);
    // realpath gives null when it fails, so the loader's own name stands in; free accepts that
    // null.
    std::string path = real ? real : info.dli_fname;
    std::free(real);
    return path;
}

bool notePeer(const std::string& name, const void* symbol, const std::string& version, const char* expected)
{
    const std::string path = libraryOf(symbol);
    benchmark::AddCustomContext("peer " + name, version.empty() ? path : path + " | " + version);
    if (expected && path.find(expected) == std::string::npos) {
        std::fprintf(stderr, "peer %s resolved to %s, not %s\n", name.c_str(), path.c_str(), expected);
        return false;
    }
    return true;
}

}  // namespace bench
