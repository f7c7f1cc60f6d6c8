// The decoder interface: one stateless object per registered extension.
//
// Threads: the registry hands one loader object to every thread that loads
// a file of its extension, so load runs on several threads at once, each
// with its own buffer. The built-in loaders keep no state between calls and
// allow it; a loader of your own must too. load makes no GL call.
#pragma once

namespace driftglow {

class DataBuffer;
class Texture;

class TextureLoader {
public:
    virtual ~TextureLoader() = default;
    // Decodes the whole file (cursor at 0; the loader may move it). Returns
    // a new Texture owned by the caller, or null, having released whatever
    // it allocated. The buffer stays the caller's.
    virtual Texture* load(DataBuffer* buffer) = 0;
};

}  // namespace driftglow
