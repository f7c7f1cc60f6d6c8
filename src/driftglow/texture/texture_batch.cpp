#include <driftglow/texture/texture_batch.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <driftglow/core/internal/held_messages.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/internal/mip_chain.h>
#include <driftglow/texture/internal/texture_creation.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

// What a decoded image holds in memory while it waits for its upload.
size_t heldBytes(const Texture& t)
{
    if (!t.isCompressed())
        return t.getByteSize();
    size_t bytes = 0;
    int w = t.getWidth(), h = t.getHeight();
    for (int i = 0; i < std::max(1, t.getNumLevels()); ++i) {
        bytes += CompressedTexture::levelSize(t.getFormat(), std::max(1, w), std::max(1, h));
        w /= 2;
        h /= 2;
    }
    return bytes;
}

size_t heldBytes(const LayeredTexture& t)
{
    size_t bytes = 0;
    for (int i = 0; i < t.getNumLevels(); ++i)
        bytes += t.levelSize(i);
    return bytes;
}

struct Decoded {
    std::unique_ptr<Texture> texture;
    std::unique_ptr<LayeredTexture> layered;  // for loadLayeredTextures
    MipChain chain;
    HeldMessages messages;
    size_t bytes = 0;
    bool done = false;
};

// The workers take the names in order; the calling thread uploads them in
// the same order. Everything below is guarded by lock.
class Batch {
public:
    // chainSide: build mip chains on the decoding threads for sides up to
    // this; 0 for none.
    Batch(const std::vector<std::string>& paths, size_t budget, int chainSide, bool layered = false)
        : paths(paths), budget(budget), chainSide(chainSide), layered(layered), slots(paths.size())
    {
    }

    void work()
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
            Decoded decoded = decode(i);
            guard.lock();
            waiting += decoded.bytes;
            slots[i] = std::move(decoded);
            if (i == uploaded)
                ready.notify_one();
        }
    }

    // On the calling thread: the decoded image of name i, once it is there.
    // When no worker has taken it yet (they are still starting, or all busy
    // further on), the calling thread decodes it itself rather than wait.
    Decoded take(size_t i)
    {
        std::unique_lock<std::mutex> guard(lock);
        if (next == i) {
            ++next;
            guard.unlock();
            Decoded decoded = decode(i);
            guard.lock();
            waiting += decoded.bytes;
            return decoded;
        }
        ready.wait(guard, [&] { return slots[i].done; });
        return std::move(slots[i]);
    }

    // Name i is uploaded: a worker frees its image, which makes room for
    // further decodes. Its bytes count until then.
    void uploadedOne(Decoded done)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            spent.push_back(std::move(done));
            ++uploaded;
        }
        room.notify_all();
    }

private:
    // Outside the lock: the texts go into the slot and out on the calling thread.
    Decoded decode(size_t i) const
    {
        Decoded d;
        d.messages.start();
        if (layered)
            d.layered.reset(decodeLayered(paths[i].c_str()));
        else
            d.texture.reset(decodeForUpload(paths[i].c_str()));
        d.messages.stop();
        if (d.texture && chainSide > 0)
            buildMipChain(*d.texture, chainSide, d.chain);
        d.bytes = d.texture ? heldBytes(*d.texture) + d.chain.bytes.size() : d.layered ? heldBytes(*d.layered) : 0;
        d.done = true;
        return d;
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
};

unsigned workerCount(const TextureBatchOptions& options, size_t names)
{
    unsigned n = options.threads ? options.threads : std::thread::hardware_concurrency();
    return static_cast<unsigned>(std::min<size_t>(std::max(1u, n), names));
}

// The workers started for a batch, joined when it ends; fewer than asked
// for when threads cannot be had.
std::vector<std::thread> startWorkers(Batch& batch, unsigned wanted)
{
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < wanted; ++t) {
        try {
            workers.emplace_back([&batch] { batch.work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for: those that started do it all
        }
    }
    return workers;
}

}  // namespace

std::vector<unsigned> loadLayeredTextures(const std::vector<std::string>& paths, const TextureBatchOptions& options,
                                          std::vector<unsigned>* targets)
{
    std::vector<unsigned> names(paths.size(), 0);
    if (targets)
        targets->assign(paths.size(), 0);
    if (paths.empty())
        return names;
    Batch batch(paths, options.bytesInFlight, 0, true);
    std::vector<std::thread> workers = startWorkers(batch, workerCount(options, paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) {
        unsigned target = 0;
        if (workers.empty()) {
            std::unique_ptr<LayeredTexture> t(decodeLayered(paths[i].c_str()));
            names[i] = createLayeredTexture(options.mipmap, paths[i].c_str(), t.get(), &target);
        } else {
            Decoded decoded = batch.take(i);
            decoded.messages.post();
            names[i] = createLayeredTexture(options.mipmap, paths[i].c_str(), decoded.layered.get(), &target);
            batch.uploadedOne(std::move(decoded));
        }
        if (targets)
            (*targets)[i] = target;
    }
    for (std::thread& w : workers)
        w.join();
    return names;
}

std::vector<unsigned> loadTextures(const std::vector<std::string>& paths, const TextureBatchOptions& options)
{
    std::vector<unsigned> names(paths.size(), 0);
    TextureCreation creation{};
    if (paths.empty() || !textureCreationFor(options.target, options.mipmap, creation))
        return names;

    // GLU shrinks what the driver cannot take whole; a chain is only built
    // for what it takes as it is.
    GLint maxSide = 0;
    if (options.mipmapsOnWorkers && creation.mipmap && creation.target == GL_TEXTURE_2D)
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    Batch batch(paths, options.bytesInFlight, maxSide);
    std::vector<std::thread> workers;
    const unsigned wanted = workerCount(options, paths.size());
    for (unsigned t = 0; t < wanted; ++t) {
        try {
            workers.emplace_back([&batch] { batch.work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for: those that started do it all
        }
    }
    if (workers.empty()) {
        // Not one thread could start: decode here, one name after the other.
        for (size_t i = 0; i < paths.size(); ++i)
            names[i] = createTexture(creation, paths[i].c_str(),
                                     [&] { return std::unique_ptr<Texture>(decodeForUpload(paths[i].c_str())); });
        return names;
    }

    for (size_t i = 0; i < paths.size(); ++i) {
        Decoded decoded = batch.take(i);
        decoded.messages.post();
        names[i] = createTexture(
            creation, paths[i].c_str(), [&] { return std::move(decoded.texture); }, &decoded.chain,
            &decoded.texture);
        batch.uploadedOne(std::move(decoded));
    }
    for (std::thread& w : workers)
        w.join();
    return names;
}

}  // namespace driftglow
