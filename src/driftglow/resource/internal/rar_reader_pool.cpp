/*
 * Hands idle RAR readers out to one caller at a time and takes them back, moving ownership under
 * one mutex both ways.
 */
#include <driftglow/resource/internal/rar_reader_pool.h>

#include <algorithm>
#include <new>

namespace driftglow {

std::unique_ptr<RarReader> RarReaderPool::take(size_t entry)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (idle.empty())
        return nullptr;
    auto it = std::find_if(idle.begin(), idle.end(), [entry](const auto& r) { return r->next == entry; });
    if (it == idle.end())
        it = idle.begin();
    std::unique_ptr<RarReader> r = std::move(*it);
    // The move left a null pointer in this slot, which the search in a later take would
    // dereference.
    idle.erase(it);
    return r;
}

void RarReaderPool::giveBack(std::unique_ptr<RarReader> r)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (idle.size() >= kIdleReaders)
        return;
    try {
        idle.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
        // Out of memory the reader is dropped, as a ninth would be.
    }
}

}  // namespace driftglow
