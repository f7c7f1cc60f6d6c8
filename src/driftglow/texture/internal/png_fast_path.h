// The two ways PngLoader decodes. The fast path takes the common case (8-bit
// samples, not interlaced, only the chunks it knows or may skip) and
// decodes it in one go: chunk CRCs checked, the IDAT data inflated whole by
// libdeflate (which checks the Adler-32), rows unfiltered straight into the
// texture. It gives up, saying nothing, on anything else and on every error,
// and the loader then runs libpng over the same bytes, so every text a file
// makes is libpng's. Both give the same texture for every file the fast
// path takes (the PNG tests and the png fuzzer hold them to it).
#pragma once

#include <cstddef>

namespace driftglow {

class DataBuffer;
class Texture;

// A texture, or null with no message posted and nothing held when the
// fast path does not take the file (not every error is its to report).
Texture* decodePngFast(const unsigned char* bytes, size_t size);

// libpng's decode of the whole buffer (cursor ignored), with its texts and
// the loader's refusals; what PngLoader::load runs when the fast path
// declines. The signature and side checks of load come before it.
Texture* decodePngWithLibpng(DataBuffer* buffer);

}  // namespace driftglow
