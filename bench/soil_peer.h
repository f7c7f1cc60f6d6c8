// SOIL, loaded apart from the process's global symbols. libSOIL exports its
// own 2008 copy of stb_image's functions (stbi_load, stbi_load_from_memory,
// ...): linked beside libstb, one of the two would get the other's. So the
// benchmark links libstb, and SOIL is opened here with RTLD_LOCAL (its
// names stay out of the global scope) and RTLD_DEEPBIND (its own calls bind
// to its own copy first).
#pragma once

namespace bench {

struct SoilPeer {
    unsigned (*loadFile)(const char* path, int forceChannels, unsigned reuseTexture, unsigned flags) = nullptr;
    unsigned (*loadMemory)(const unsigned char* bytes, int size, int forceChannels, unsigned reuseTexture,
                           unsigned flags) = nullptr;
};

// The entry points, or nulls (with a line on stderr) when libSOIL is missing.
const SoilPeer& soilPeer();

}  // namespace bench
