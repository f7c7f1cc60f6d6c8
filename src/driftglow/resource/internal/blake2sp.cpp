#include <driftglow/resource/internal/blake2sp.h>

#include <blake2.h>

#include <algorithm>

namespace driftglow {

// Eight BLAKE2s leaves over the data in 64-byte blocks taken in turn, and a
// root over the leaves' hashes. Built on libb2's serial BLAKE2s, since its
// own blake2sp starts OpenMP threads (and sets their number for the whole
// process) on the caller's behalf.
bool blake2sp(const uint8_t* data, size_t size, uint8_t out[32])
{
    constexpr size_t kLeaves = 8, kBlock = BLAKE2S_BLOCKBYTES;
    blake2s_param p{};
    p.digest_length = BLAKE2S_OUTBYTES;
    p.fanout = kLeaves;
    p.depth = 2;
    p.inner_length = BLAKE2S_OUTBYTES;
    uint8_t leaves[kLeaves][BLAKE2S_OUTBYTES];
    for (size_t i = 0; i < kLeaves; ++i) {
        blake2s_state s;
        p.node_offset[0] = static_cast<uint8_t>(i);
        p.node_depth = 0;
        if (blake2s_init_param(&s, &p) != 0)
            return false;
        s.last_node = i == kLeaves - 1;
        for (size_t at = i * kBlock; at < size; at += kLeaves * kBlock)
            blake2s_update(&s, data + at, std::min(kBlock, size - at));
        if (blake2s_final(&s, leaves[i], BLAKE2S_OUTBYTES) != 0)
            return false;
    }
    blake2s_state root;
    p.node_offset[0] = 0;
    p.node_depth = 1;
    if (blake2s_init_param(&root, &p) != 0)
        return false;
    root.last_node = 1;
    for (const auto& leaf : leaves)
        blake2s_update(&root, leaf, BLAKE2S_OUTBYTES);
    return blake2s_final(&root, out, BLAKE2S_OUTBYTES) == 0;
}

}  // namespace driftglow
