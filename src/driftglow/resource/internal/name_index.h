// An open-addressing table from names to their positions in a list the
// caller keeps (an archive's directory), hashed with the keyed NameHash.
// Slots hold the hash's low 32 bits and the position plus one; the table is
// at most half full, so with a key the archive's writer does not know a
// lookup looks at fewer than two slots on average whatever the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <driftglow/resource/internal/name_hash.h>

namespace driftglow {

class NameIndex {
public:
    static constexpr size_t npos = SIZE_MAX;

    // Indexes names 0 … count − 1 (count below 2^32 − 1); nameOf(i) gives
    // the i-th as a string_view. A name listed twice finds its last
    // position. Returns the number of slots looked at, for tests.
    template <class NameOf>
    size_t build(size_t count, NameOf nameOf)
    {
        return build(count, nameOf, [](size_t, size_t) {});
    }
    // The same, telling onRepeat(earlier, later) of each name listed again.
    template <class NameOf, class OnRepeat>
    size_t build(size_t count, NameOf nameOf, OnRepeat onRepeat)
    {
        size_t slots = 16;
        while (slots < count * 2)
            slots *= 2;
        table.assign(slots, Slot{0, 0});
        const size_t mask = slots - 1;
        size_t probes = 0;
        for (size_t i = 0; i < count; ++i) {
            const std::string_view name = nameOf(i);
            const uint32_t h = static_cast<uint32_t>(hash(name));
            size_t at = h & mask;
            for (;; at = (at + 1) & mask) {
                ++probes;
                const Slot& s = table[at];
                if (s.entry == 0)
                    break;
                if (s.hash == h && nameOf(s.entry - 1) == name) {
                    onRepeat(size_t{s.entry - 1}, i);
                    break;
                }
            }
            table[at] = Slot{h, static_cast<uint32_t>(i + 1)};
        }
        return probes;
    }

    // The position of key, or npos. probes, when given, receives the number
    // of slots looked at.
    template <class NameOf>
    size_t find(std::string_view key, NameOf nameOf, size_t* probes = nullptr) const
    {
        if (table.empty())
            return npos;
        const uint32_t h = static_cast<uint32_t>(hash(key));
        const size_t mask = table.size() - 1;
        size_t looked = 0;
        size_t found = npos;
        for (size_t at = h & mask; table[at].entry != 0; at = (at + 1) & mask) {
            ++looked;
            if (table[at].hash == h && nameOf(table[at].entry - 1) == key) {
                found = table[at].entry - 1;
                break;
            }
        }
        if (probes)
            *probes = looked + (found == npos);
        return found;
    }

    size_t slotCount() const { return table.size(); }

private:
    struct Slot {
        uint32_t hash;
        uint32_t entry;
    };

    NameHash hash;
    std::vector<Slot> table;
};

}  // namespace driftglow
