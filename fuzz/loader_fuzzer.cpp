// Decodes the input with one image loader (DRIFTGLOW_FUZZ_LOADER) and reads
// across the pixel block it returns, so a short block shows up under ASan;
// then decodes it again as an upload would and compares the pictures. The
// png fuzzer first holds the fast path and libpng to the same picture.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/texture.h>
#include DRIFTGLOW_FUZZ_LOADER_HEADER
#ifdef DRIFTGLOW_FUZZ_PNG_PATHS
#include "fuzz/png_paths_check.h"
#endif

using namespace driftglow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#ifdef DRIFTGLOW_FUZZ_PNG_PATHS
    png_paths::check(data, size);
#endif
    void* block = std::malloc(size ? size : 1);
    std::memcpy(block, data, size);
    DataBuffer buffer(block, static_cast<int>(size));
#ifdef DRIFTGLOW_FUZZ_CUBE_MAP
    Texture* faces[6];
    if (DRIFTGLOW_FUZZ_LOADER().loadCubeMap(&buffer, faces)) {
        for (Texture* face : faces) {
            if (face && !face->getData())
                __builtin_trap();
            delete face;
        }
    }
    buffer.seekAbs(0);
#endif
#ifdef DRIFTGLOW_FUZZ_SIXTEEN_BITS
    // 16-bit samples kept: the same picture, a block of its wider size.
    setKeepSixteenBitPng(true);
    std::unique_ptr<Texture> wide(DRIFTGLOW_FUZZ_LOADER().load(&buffer));
    setKeepSixteenBitPng(false);
    if (wide) {
        if (!wide->getData())
            __builtin_trap();
        const size_t n = wide->getByteSize();
        volatile unsigned char last = wide->getData()[n - 1];
        (void)last;
    }
    buffer.seekAbs(0);
#endif
#ifdef DRIFTGLOW_FUZZ_LAYERED
    if (std::unique_ptr<LayeredTexture> layered{DRIFTGLOW_FUZZ_LOADER().loadLayered(&buffer)}) {
        if (!layered->isOk())
            __builtin_trap();
        unsigned sum = 0;
        for (int i = 0; i < layered->getNumLevels(); ++i)
            sum += layered->levelData(i)[0] + layered->levelData(i)[layered->levelSize(i) - 1];
        volatile unsigned sink = sum;
        (void)sink;
    }
    buffer.seekAbs(0);
#endif
    std::unique_ptr<Texture> t(DRIFTGLOW_FUZZ_LOADER().load(&buffer));
    if (!t)
        return 0;
    if (t->isCompressed())
        return 0;  // its block was checked against the file before it was filled
    if (!t->getData())
        __builtin_trap();
    const size_t bytes = t->getByteSize();
    unsigned sum = t->getData()[bytes - 1];
    for (size_t i = 0; i < bytes; i += 65536)
        sum += t->getData()[i];
    volatile unsigned sink = sum;
    (void)sink;

    // Decoded for an upload, the picture must be the same: byte for byte,
    // or R, G, B with a padding byte after each pixel.
    if (bytes > (size_t{64} << 20))
        return 0;
    buffer.seekAbs(0);
    std::unique_ptr<Texture> u(DRIFTGLOW_FUZZ_LOADER().loadForUpload(&buffer));
    if (!u || !u->getData() || u->getWidth() != t->getWidth() || u->getHeight() != t->getHeight())
        __builtin_trap();
    const unsigned char* a = t->getData();
    const unsigned char* b = u->getData();
    if (u->getNumComponents() == t->getNumComponents() && u->getComponentType() == t->getComponentType()) {
        if (std::memcmp(a, b, bytes) != 0)
            __builtin_trap();
    } else if (t->getNumComponents() == 3 && u->getNumComponents() == 4 && !t->hasSizedFormat()) {
        for (size_t i = 0; i < bytes / 3; ++i)
            if (std::memcmp(a + 3 * i, b + 4 * i, 3) != 0 || b[4 * i + 3] != 255)
                __builtin_trap();
    } else {
        __builtin_trap();
    }
    return 0;
}
