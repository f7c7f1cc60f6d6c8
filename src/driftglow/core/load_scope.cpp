/*
 * Keeps a per-thread stack of load scopes, linked through `outer` with `innermostScope` at its
 * top. Refusals and marks gather in the innermost scope, and `finish` turns them into the thread's
 * `lastResult`, which `lastLoadResult` copies out. Scopes must end in reverse order of
 * construction, on the thread that opened them, because the destructor puts `outer` back on top.
 */
#include <driftglow/core/internal/load_scope.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace driftglow {

namespace {

thread_local LoadScope* innermostScope = nullptr;
// Kept without a heap block, so that a load leaves nothing allocated.
thread_local struct {
    unsigned texture = 0;
    LoadStatus status = LoadStatus::Loaded;
    char reason[2048] = {};
} lastResult;

void copyCut(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

LoadScope::LoadScope(Kind k, const char* name) noexcept : kind(k), asked(name), outer(innermostScope)
{
    innermostScope = this;
}

LoadScope::~LoadScope()
{
    innermostScope = outer;
    if (!outer)
        return;
    // Comes before the success test, so the enclosing scope learns the source from a lookup that
    // loaded too.
    if (!outer->sourceName[0])
        copyCut(outer->sourceName, sizeof outer->sourceName, sourceName);
    // A scope left by an exception counts as failed, with what it knew.
    if (finished && !failed)
        return;
    if (finished)
        outer->mark(finalStatus);
    else if (hasMark)
        outer->mark(markStatus);
    if (!outer->reason[0])
        copyCut(outer->reason, sizeof outer->reason, reason);
}

void LoadScope::setSource(const char* name) noexcept { copyCut(sourceName, sizeof sourceName, name); }

// The enum has no "unset" value, hence `hasMark`; a Loaded mark is ignored, as it would block a
// later real one.
void LoadScope::mark(LoadStatus status) noexcept
{
    if (hasMark || status == LoadStatus::Loaded)
        return;
    hasMark = true;
    markStatus = status;
}

void LoadScope::setReason(const char* text) noexcept
{
    if (!reason[0])
        copyCut(reason, sizeof reason, text);
}

void LoadScope::finish(LoadStatus fallback, unsigned texture) noexcept
{
    finished = true;
    failed = fallback != LoadStatus::Loaded;
    // After mark(OutOfMemory), finish(Refused) records OutOfMemory, while finish(Loaded) still
    // records Loaded.
    finalStatus = !failed ? LoadStatus::Loaded : hasMark ? markStatus : fallback;
    lastResult.texture = texture;
    lastResult.status = finalStatus;
    copyCut(lastResult.reason, sizeof lastResult.reason, failed ? reason : "");
}

const char* LoadScope::refusalName(const char* given, const char** in) const noexcept
{
    const char* name = kind == Kind::File && asked ? asked : given ? given : "";
    *in = nullptr;
    if (!sourceName[0])
        return name;
    // With source "a.zip", name "b.bmp" returns "b.bmp" and sets `in` to "a.zip"; an empty name or
    // "a.zip" itself returns just the source, so it isn't named twice.
    if (!*name || std::strcmp(name, sourceName) == 0)
        return sourceName;
    *in = sourceName;
    return name;
}

void LoadScope::noteRefusal(const char* text) noexcept
{
    if (reason[0])
        return;
    copyCut(reason, sizeof reason, text);
    const size_t n = std::strlen(reason);
    // A text cut to fit has already lost its newline, so the last character is tested first.
    if (n && reason[n - 1] == '\n')
        reason[n - 1] = '\0';
}

LoadScope* LoadScope::innermost() noexcept { return innermostScope; }

void markLoadStatus(LoadStatus status) noexcept
{
    if (innermostScope)
        innermostScope->mark(status);
}

LoadResult lastLoadResult()
{
    LoadResult r;
    r.texture = lastResult.texture;
    r.status = lastResult.status;
    // Copying the reason may allocate; if that fails, the texture and status already set are still
    // returned.
    try {
        r.reason = lastResult.reason;
    } catch (const std::bad_alloc&) {
    }
    return r;
}

const char* loadStatusName(LoadStatus status)
{
    switch (status) {
    case LoadStatus::Loaded:
        return "Loaded";
    case LoadStatus::NotFound:
        return "NotFound";
    case LoadStatus::Unreadable:
        return "Unreadable";
    case LoadStatus::NoLoader:
        return "NoLoader";
    case LoadStatus::Refused:
        return "Refused";
    case LoadStatus::OverBudget:
        return "OverBudget";
    case LoadStatus::OutOfMemory:
        return "OutOfMemory";
    case LoadStatus::UploadRefused:
        return "UploadRefused";
    case LoadStatus::InvalidRequest:
        return "InvalidRequest";
    }
    return "?";
}

}  // namespace driftglow
