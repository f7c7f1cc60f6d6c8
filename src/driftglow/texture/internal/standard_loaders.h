// The built-in decoders, in registration order: adding one is one line in
// standard_loaders.cpp.
#pragma once

#include <vector>

namespace driftglow {

class TextureLoader;

struct StandardLoader {
    const char* extension;
    TextureLoader* (*make)();
};

const std::vector<StandardLoader>& standardLoaders();

}  // namespace driftglow
