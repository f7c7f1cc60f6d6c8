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
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

struct Decoded {
    std::unique_ptr<Texture> texture;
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
Decoded decodeName(const char* path, int chainSide) noexcept
{
    Decoded d;
    d.messages.start();
    {
        LoadScope scope(LoadScope::Kind::File, path);
        try {
            d.texture.reset(decodeForUpload(path));
            if (d.texture && chainSide > 0)
                buildMipChain(*d.texture, chainSide, d.chain);
        } catch (const std::bad_alloc&) {
            d.texture.reset();
            d.chain = MipChain();
            postRefusal("loadTextures", path, "out of memory");
        } catch (...) {
            d.texture.reset();
            d.chain = MipChain();
            postRefusal("loadTextures", path, "the decode threw");
        }
        scope.finish(d.texture ? LoadStatus::Loaded : LoadStatus::Refused);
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
    Batch(const std::vector<std::string>& paths, size_t budget, int chainSide)
        : paths(paths), budget(budget), chainSide(chainSide)
    {
    }

    // Everything the batch will need, allocated before any thread starts:
    // once one runs, nothing the threads share grows. Null out of memory.
    static std::unique_ptr<Batch> make(const std::vector<std::string>& paths, size_t budget, int chainSide,
                                       unsigned threads) noexcept
    try {
        auto batch = std::make_unique<Batch>(paths, budget, chainSide);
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
    // further on), the calling thread decodes it itself rather than wait.
    Decoded take(size_t i) noexcept
    {
        std::unique_lock<std::mutex> guard(lock);
        if (next == i) {
            ++next;
            guard.unlock();
            Decoded decoded = decodeName(paths[i].c_str(), chainSide);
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
            // The name the uploads wait for always starts; the others wait
            // for room, before their decode, never in it.
            if (next != uploaded && waiting >= budget) {
                room.wait(guard);
                continue;
            }
            const size_t i = next++;
            guard.unlock();
            Decoded decoded = decodeName(paths[i].c_str(), chainSide);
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
            Decoded decoded = decodeName(paths[i].c_str(), maxSide);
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

}  // namespace driftglow
