/*
 * Opens libSOIL once, on the first soilPeer call, and hands out its two loaders as function
 * pointers, both set or both null.
 */
#include "bench/soil_peer.h"

#include <dlfcn.h>

#include <cstdio>

namespace bench {

const SoilPeer& soilPeer()
{
    static const SoilPeer peer = [] {
        SoilPeer p;
        void* lib = dlopen("libSOIL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!lib) {
            std::fprintf(stderr, "cannot open libSOIL.so.1: %s\n", dlerror());
            return p;
        }
        // lib stays open, since these pointers hold only while the library is loaded.
        p.loadFile = reinterpret_cast<decltype(p.loadFile)>(dlsym(lib, "SOIL_load_OGL_texture"));
        p.loadMemory = reinterpret_cast<decltype(p.loadMemory)>(dlsym(lib, "SOIL_load_OGL_texture_from_memory"));
        if (!p.loadFile || !p.loadMemory) {
            std::fprintf(stderr, "libSOIL.so.1 lacks its loaders\n");
            // One missing loader clears both.
            p = SoilPeer{};
        }
        return p;
    }();
    return peer;
}

}  // namespace bench
