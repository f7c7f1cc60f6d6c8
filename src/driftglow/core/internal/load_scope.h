// The public load under way on this thread, which the layers under it do
// not know of. The layer that knows the name the program asked for (the
// loader registry, the lookup) opens a scope; the lookup tells it which
// source answered. Every refusal posted inside names the file through it
// (messages.cpp), so no reader has to, and the scope's end gives the
// thread's lastLoadResult (status.h).
//
// Nothing here allocates or throws: a scope lives on the stack, its texts
// in fixed buffers (cut when longer: a source's name past 1023 bytes, a
// reason past 2047).
#pragma once

#include <cstddef>

#include <driftglow/core/status.h>

namespace driftglow {

class LoadScope {
public:
    enum class Kind {
        // Every refusal inside is about the file asked for, and names it
        // so: a loader knows only its buffer.
        File,
        // Refusals keep the name their reader gives (a source may speak of
        // another member, or of itself), with the source added.
        Lookup,
    };

    // asked: the caller's name, kept by pointer (it outlives the scope).
    LoadScope(Kind kind, const char* asked) noexcept;
    // The enclosing scope takes what it lacks: the source, and from a
    // scope that failed, its status (as a mark) and its reason.
    ~LoadScope();
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

    // The source that answered ("" or null: the disk).
    void setSource(const char* name) noexcept;
    const char* source() const noexcept { return sourceName; }
    // Why the call will fail, where the layer that finds it knows best;
    // the first mark stays.
    void mark(LoadStatus status) noexcept;
    bool isMarked() const noexcept { return hasMark; }
    void setReason(const char* text) noexcept;
    bool hasReason() const noexcept { return reason[0] != '\0'; }

    // Ends the call: Loaded, or else the mark if there is one, else
    // fallback, becomes the thread's lastLoadResult. A call that loaded
    // keeps no reason.
    void finish(LoadStatus fallback, unsigned texture = 0) noexcept;

    // For messages.cpp: the name a refusal gives for `given` in this scope,
    // with the source it is in (null for none: disk, or the name is the
    // source's own), and the refusal's whole text (the first is the reason).
    const char* refusalName(const char* given, const char** in) const noexcept;
    void noteRefusal(const char* text) noexcept;

    static LoadScope* innermost() noexcept;

private:
    Kind kind;
    const char* asked;
    LoadScope* outer;
    char sourceName[1024] = {};
    char reason[2048] = {};
    LoadStatus markStatus = LoadStatus::Loaded;
    bool hasMark = false;
    bool finished = false;
    bool failed = false;
    LoadStatus finalStatus = LoadStatus::Loaded;
};

// Marks the innermost scope of this thread; nothing outside one.
void markLoadStatus(LoadStatus status) noexcept;

}  // namespace driftglow
