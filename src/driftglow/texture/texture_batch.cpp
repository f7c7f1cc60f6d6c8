#include <driftglow/texture/texture_batch.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <driftglow/core/internal/held_messages.h>
#include <driftglow/core/internal/load_scope.h>
#include <driftglow/core/messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/internal/mip_chain.h>
#include <driftglow/texture/internal/texture_creation.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

struct Decoded {
    std::unique_ptr<Texture> texture;
    std::unique_ptr<LayeredTexture> layered;  // for loadLayeredTextures
    MipChain chain;
    HeldMessages messages;
    size_t bytes = 0;
    bool done = false;
    // How the decode went, for the upload's result: the source the file
    // came from, and for a failure its status and reason.
    LoadStatus status = LoadStatus::Loaded;
    std::string reason;
    char source[1024] = {};
};

// The one policy of the batch's decoding threads, the workers and the
// calling thread alike: whatever a name's decode throws (the loaders'
// throws already stop in the registry) fails that name alone, with the
// refusal among its texts, and nothing of it stays allocated. A thread's
// work therefore never ends early, and every name it took gets a result.
// chainSide: build the mip chain for sides up to this; 0 for none.
// layered: decode the whole array, cube array or volume instead.
Decoded decodeName(const char* path, int chainSide, bool layered) noexcept
{
    Decoded d;
    d.messages.start();
    const char* call = layered ? "loadLayeredTextures" : "loadTextures";
    {
        LoadScope scope(LoadScope::Kind::File, path);
        try {
            if (layered)
                d.layered.reset(decodeLayered(path));
            else
                d.texture.reset(decodeForUpload(path));
            if (d.texture && chainSide > 0)
                buildMipChain(*d.texture, chainSide, d.chain);
        } catch (const std::bad_alloc&) {
            d.texture.reset();
            d.layered.reset();
            d.chain = MipChain();
            postRefusal(call, path, "out of memory");
        } catch (...) {
            d.texture.reset();
            d.layered.reset();
            d.chain = MipChain();
            postRefusal(call, path, "the decode threw");
        }
        scope.finish(d.texture || d.layered ? LoadStatus::Loaded : LoadStatus::Refused);
        std::snprintf(d.source, sizeof d.source, "%s", scope.source());
    }
    LoadResult result = lastLoadResult();
    d.status = result.status;
    d.reason = std::move(result.reason);
    d.messages.stop();
    // What the image keeps until it is freed: a DDS texture keeps its whole
    // file, however little of it the levels are.
    if (d.texture)
        d.bytes = d.texture->heldBytes() + d.chain.bytes.capacity() +
                  d.chain.levels.capacity() * sizeof(MipChain::Level);
    for (int i = 0; d.layered && i < d.layered->getNumLevels(); ++i)
        d.bytes += d.layered->levelSize(i);
    d.done = true;
    return d;
}

// The upload of one decoded name, on the calling thread: its texts first,
// then the GL calls of createTexture2DFromFile (or its siblings). Its
// result goes to *result when given.
unsigned upload(const TextureCreation& creation, const char* path, Decoded& d, LoadResult* result)
{
    d.messages.post();
    LoadScope scope(LoadScope::Kind::File, path);
    scope.setSource(d.source);
    if (!d.texture) {
        scope.mark(d.status);
        scope.setReason(d.reason.c_str());
    }
    const unsigned name = createTexture(
        creation, path, [&] { return std::move(d.texture); }, &d.chain, &d.texture);
    scope.finish(name ? LoadStatus::Loaded : LoadStatus::Refused, name);
    if (result)
        *result = lastLoadResult();
    return name;
}

// The workers take the names in order; the calling thread uploads them in
// the same order. Everything below is guarded by lock.
class Batch {
public:
    Batch(const std::vector<std::string>& paths, size_t budget, int chainSide, bool layered)
        : paths(paths), budget(budget), chainSide(chainSide), layered(layered)
    {
    }

    // Everything the batch will need, allocated before any thread starts:
    // once one runs, nothing the threads share grows. Null out of memory.
    static std::unique_ptr<Batch> make(const std::vector<std::string>& paths, size_t budget, int chainSide,
                                       unsigned threads, bool layered = false) noexcept
    try {
        auto batch = std::make_unique<Batch>(paths, budget, chainSide, layered);
        batch->slots.resize(paths.size());
        batch->spent.reserve(paths.size());
        batch->workers.reserve(threads);
        return batch;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // However the calling thread leaves, the workers stop and are joined.
    ~Batch()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            next = uploaded = paths.size();
        }
        room.notify_all();
        for (std::thread& w : workers)
            w.join();
    }

    // Starts up to n workers; how many did. Those that started do all the
    // work when the others cannot (no thread or no memory for one).
    size_t start(unsigned n) noexcept
    {
        for (unsigned t = 0; t < n; ++t) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (...) {
                break;
            }
        }
        return workers.size();
    }

    // On the calling thread: the decoded image of name i, once it is there.
    // When no worker has taken it yet (they are still starting, or all busy
    // further on) and there is room, the calling thread decodes it itself
    // rather than wait.
    Decoded take(size_t i) noexcept
    {
        std::unique_lock<std::mutex> guard(lock);
        if (next == i && hasRoom()) {
            ++next;
            guard.unlock();
            Decoded decoded = decodeName(paths[i].c_str(), chainSide, layered);
            guard.lock();
            waiting += decoded.bytes;
            return decoded;
        }
        ready.wait(guard, [&] { return slots[i].done; });
        return std::move(slots[i]);
    }

    // Name i is uploaded: a worker frees its image, which makes room for
    // further decodes. Its bytes count until then.
    void uploadedOne(Decoded done) noexcept
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            spent.push_back(std::move(done));  // within the capacity reserved
            ++uploaded;
        }
        room.notify_all();
    }

private:
    // The one gate of every decode, the calling thread's too: whatever is
    // held beyond the budget is then decodes that started while there was
    // room, at most one per decoding thread. (Exempting the name the uploads
    // wait for stacked its decode on uploaded images not yet freed.) Nothing
    // held is always room, so the uploads never wait for a name that cannot
    // start: when no one took it, all that is held is uploaded, and the
    // workers free that before they start anything.
    bool hasRoom() const { return waiting < budget || waiting == 0; }

    void work() noexcept
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Uploaded images are freed here rather than on the GL thread:
            // returning big blocks (heap trims, unmapping) is kernel time
            // the uploads would otherwise wait for.
            if (!spent.empty()) {
                Decoded done = std::move(spent.back());
                spent.pop_back();
                guard.unlock();
                const size_t bytes = done.bytes;
                done = Decoded();
                guard.lock();
                waiting -= bytes;
                continue;
            }
            if (next == paths.size()) {
                // Stay to free what is still to be uploaded.
                if (uploaded == paths.size())
                    return;
                room.wait(guard);
                continue;
            }
            // Decodes wait for room before they start, never in them.
            if (!hasRoom()) {
                room.wait(guard);
                continue;
            }
            const size_t i = next++;
            guard.unlock();
            Decoded decoded = decodeName(paths[i].c_str(), chainSide, layered);
            guard.lock();
            waiting += decoded.bytes;
            slots[i] = std::move(decoded);
            if (i == uploaded)
                ready.notify_one();
        }
    }

    const std::vector<std::string>& paths;
    const size_t budget;
    const int chainSide;
    const bool layered;
    std::mutex lock;
    std::condition_variable ready;  // the name the uploads wait for is decoded
    std::condition_variable room;   // an upload freed memory
    std::vector<Decoded> slots;
    std::vector<Decoded> spent;  // uploaded, for a worker to free
    size_t next = 0;      // the next name a worker takes
    size_t uploaded = 0;  // names uploaded so far; the next one is waited for
    size_t waiting = 0;   // bytes of decoded images not yet uploaded
    std::vector<std::thread> workers;
};

unsigned workerCount(const TextureBatchOptions& options, size_t names)
{
    unsigned n = options.threads ? options.threads : std::thread::hardware_concurrency();
    return static_cast<unsigned>(std::min<size_t>(std::max(1u, n), names));
}

// Tells the caller's callback that name i is done. What it throws stops
// here, and it is not called again.
void reportProgress(const TextureBatchOptions& options, bool& callable, size_t i, const std::vector<std::string>& paths)
{
    if (!callable || !options.progress)
        return;
    try {
        options.progress(i + 1, paths.size(), paths[i]);
    } catch (...) {
        callable = false;
    }
}

// Both batch calls: the names, and with results, one result per name.
std::vector<unsigned> loadBatch(const std::vector<std::string>& paths, const TextureBatchOptions& options,
                                std::vector<LoadResult>* results)
{
    std::vector<unsigned> names;
    try {
        names.assign(paths.size(), 0);
        if (results)
            results->assign(paths.size(), LoadResult());
    } catch (const std::bad_alloc&) {
        names.clear();
        if (results)
            results->clear();
        postRefusal("loadTextures", "", "out of memory");
        return names;
    }
    LoadResult* out = results ? results->data() : nullptr;
    TextureCreation creation{};
    if (paths.empty() || !textureCreationFor(options.target, options.mipmap, creation)) {
        if (results)
            for (LoadResult& r : *results)
                r.status = LoadStatus::InvalidRequest;
        return names;
    }
    bool callable = true;

    // GLU shrinks what the driver cannot take whole; a chain is only built
    // for what it takes as it is.
    GLint maxSide = 0;
    if (options.mipmapsOnWorkers && creation.mipmap && creation.target == GL_TEXTURE_2D)
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    const unsigned wanted = workerCount(options, paths.size());
    std::unique_ptr<Batch> batch = Batch::make(paths, options.bytesInFlight, maxSide, wanted);
    if (!batch || batch->start(wanted) == 0) {
        // No thread, or no memory for the batch: one name after the other
        // on this thread, each as the batch would have done it.
        batch.reset();
        for (size_t i = 0; i < paths.size(); ++i) {
            Decoded decoded = decodeName(paths[i].c_str(), maxSide, false);
            names[i] = upload(creation, paths[i].c_str(), decoded, out ? out + i : nullptr);
            reportProgress(options, callable, i, paths);
        }
        return names;
    }

    for (size_t i = 0; i < paths.size(); ++i) {
        Decoded decoded = batch->take(i);
        names[i] = upload(creation, paths[i].c_str(), decoded, out ? out + i : nullptr);
        batch->uploadedOne(std::move(decoded));
        reportProgress(options, callable, i, paths);
    }
    return names;
}

}  // namespace

std::vector<unsigned> loadTextures(const std::vector<std::string>& paths, const TextureBatchOptions& options)
{
    return loadBatch(paths, options, nullptr);
}

std::vector<LoadResult> loadTexturesWithResults(const std::vector<std::string>& paths,
                                                const TextureBatchOptions& options)
{
    std::vector<LoadResult> results;
    loadBatch(paths, options, &results);
    return results;
}

std::vector<unsigned> loadLayeredTextures(const std::vector<std::string>& paths, const TextureBatchOptions& options,
                                          std::vector<unsigned>* targets)
{
    std::vector<unsigned> names;
    try {
        names.assign(paths.size(), 0);
        if (targets)
            targets->assign(paths.size(), 0);
    } catch (const std::bad_alloc&) {
        postRefusal("loadLayeredTextures", "", "out of memory");
        names.clear();
        return names;
    }
    if (paths.empty())
        return names;
    const auto make = [&](size_t i, Decoded& decoded) {
        decoded.messages.post();
        unsigned target = 0;
        names[i] = createLayeredTexture(options.mipmap, paths[i].c_str(), decoded.layered.get(), &target);
        if (targets)
            (*targets)[i] = target;
    };
    const unsigned wanted = workerCount(options, paths.size());
    std::unique_ptr<Batch> batch = Batch::make(paths, options.bytesInFlight, 0, wanted, true);
    if (!batch || batch->start(wanted) == 0) {
        batch.reset();
        for (size_t i = 0; i < paths.size(); ++i) {
            Decoded decoded = decodeName(paths[i].c_str(), 0, true);
            make(i, decoded);
        }
        return names;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        Decoded decoded = batch->take(i);
        make(i, decoded);
        batch->uploadedOne(std::move(decoded));
    }
    return names;
}

}  // namespace driftglow
