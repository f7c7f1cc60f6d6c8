// The decoder interface: one stateless object per registered extension.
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
