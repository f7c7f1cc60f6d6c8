// Many image files to texture objects at once: the files are read and
// decoded on a pool of worker threads, and uploaded on the calling thread,
// which owns the GL context, as their decodes finish.
//
// The result never depends on timing: the names are uploaded in the order
// given, each with exactly the GL calls createTexture2DFromFile (or its 1D
// and rectangle siblings) makes, so the texture names, the GL state left
// behind and the call sequence are those of loading the names one by one
// (with mipmapsOnWorkers, the names and the state; see there).
// Each name's texts ("Cannot load ...", "No loader for ... !!!" and the
// refusals' reasons) are those of a single load, handed to the message
// handler on the calling thread, name by name in the same order.
//
// The calling thread decodes a name itself when it comes to upload it and
// no worker has taken it yet (at the start, while the workers start).
//
// Memory: a decode never waits for an upload once it has started. A thread
// only waits before it starts a decode, while the decoded images not yet
// freed (uploaded or not) hold bytesInFlight bytes or more, and never while
// none are held. So at most bytesInFlight bytes of decoded images, plus one
// image per decoding thread (with its file's bytes and the decoder's working
// memory) are held at once.
// An image counts what it keeps (Texture::heldBytes): a DDS texture keeps
// its whole file, padding and all, and its mip chain counts with it.
//
// Failures: nothing is thrown and every thread is joined before the call
// returns. A name whose decode runs out of memory (or throws otherwise)
// gets 0 and, after the texts of the decode so far, the refusal
// "loadTextures: NAME: out of memory"; a loader that throws is handled
// where a single load handles it (loader_registry.h). Without memory or
// threads for the workers, the calling thread loads the names itself, with
// the same results; only a list of names that cannot itself be allocated
// gives an empty result (with the refusal "loadTextures: out of memory").
//
// Threads: call it on the thread whose GL context is current. The sources
// and loaders it reads through must allow lookups from several threads (the
// framework's all do, see resource_lookup.h); registrations made while it
// runs are seen by the lookups that start after them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <driftglow/core/status.h>

namespace driftglow {

struct TextureBatchOptions {
    // GL_TEXTURE_2D (0x0DE1), GL_TEXTURE_1D (0x0DE0) or
    // GL_TEXTURE_RECTANGLE_ARB (0x84F5), made as the create...FromFile
    // function of that target makes them.
    unsigned target = 0x0DE1;
    // Build mipmaps; the rectangle target never has them.
    bool mipmap = true;
    // With mipmap on a 2D target: compute the mip chain on the decoding
    // threads and hand each level to GL with glTexImage2D, instead of
    // gluBuild2DMipmaps on the calling thread. The levels are the bytes
    // GLU makes, so the textures are the same; the GL calls are not (GLU's
    // queries and pixel-store calls are left out), which is why it is not
    // the default. Images whose sides are not powers of two (which GLU
    // rescales first), compressed ones and those of a sized format (16-bit,
    // float, sRGB, whose mipmaps come from glGenerateMipmap) still go the
    // default way.
    bool mipmapsOnWorkers = false;
    // Decoding threads; 0 takes std::thread::hardware_concurrency() (1 when
    // it cannot tell). Never more than there are names.
    unsigned threads = 0;
    // Bytes of decoded images not yet freed at which decodes stop starting
    // (see above).
    size_t bytesInFlight = size_t{256} << 20;
    // Called on the calling thread after each name is done (uploaded, or
    // failed, its texts given out), in the order given: done counts from 1
    // to total. A loading screen may draw and swap buffers in it; it must
    // not call loadTextures. What it throws is dropped, and it is not called
    // again in that batch. Not called when the target is none of the three.
    std::function<void(size_t done, size_t total, const std::string& name)> progress;
};

// One texture name per path, in the order given: what the create...FromFile
// function of the target would have returned for it (0 on failure, after
// the same texts). Every texture is left unbound but the last one made,
// which stays bound as after the one-by-one calls. A target other than the
// three gives 0 for every name, with no file read and no GL call.
std::vector<unsigned> loadTextures(const std::vector<std::string>& paths, const TextureBatchOptions& options = {});

// loadTextures with one result per path, in the order given, with the same
// GL calls and texts: the texture name (0 on failure), the status and the
// reason createTexture2DFromFile's (or its sibling's) lastLoadResult would
// have given for it. A target other than the three gives InvalidRequest
// for every name. After either call, lastLoadResult on the calling thread
// is the last name's (unchanged when nothing was tried).
std::vector<LoadResult> loadTexturesWithResults(const std::vector<std::string>& paths,
                                                const TextureBatchOptions& options = {});

// The same for arrays, cube-map arrays and volumes: each name what
// createLayeredTextureFromFile(options.mipmap, path) would have returned,
// after the same texts, with its target (GL_TEXTURE_2D_ARRAY,
// GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_3D; 0 for a failure) in *targets
// when given. Threads and bytesInFlight as above; target and
// mipmapsOnWorkers are not used. Each texture is left bound to its target.
std::vector<unsigned> loadLayeredTextures(const std::vector<std::string>& paths,
                                          const TextureBatchOptions& options = {},
                                          std::vector<unsigned>* targets = nullptr);

}  // namespace driftglow
