#include <driftglow/core/messages.h>
#include <driftglow/core/internal/held_messages.h>
#include <driftglow/core/internal/load_scope.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace driftglow {

namespace {

struct Sink {
    MessageHandler handler = defaultMessageHandler;
    void* context = nullptr;
};

std::mutex sinkMutex;
Sink sink;

// The innermost hold on this thread, if any.
thread_local HeldMessages* heldHere = nullptr;

// Copies the handler and its context together, so a pair is never half replaced. The lock is
// released before the handler runs, so a handler may itself post or install another one.
Sink currentSink()
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    return sink;
}

// A message never fails its caller: libjpeg and libpng call in here from
// C, where an exception must not pass. Out of memory, a text that cannot be
// held is dropped, and a long one goes out cut to its first 511 bytes.
void hand(MessageKind kind, const char* text, const Sink& s)
{
    if (heldHere) {
        try {
            holdMessage(kind, text);
        } catch (const std::bad_alloc&) {
        }
    } else {
        s.handler(kind, text, s.context);
    }
}

void deliver(MessageKind kind, const char* format, std::va_list args)
{
    const Sink s = currentSink();
    // A hold keeps texts even while no handler is installed, since one may be set before they are
    // posted.
    if (!s.handler && !heldHere)
        return;
    char small[512];
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // length leaves out the terminating null: 511 characters fit in the buffer, 512 take the
    // second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        hand(kind, small, s);
        return;
    }
    std::string text;
    try {
        text.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        va_end(again);
        hand(kind, small, s);
        return;
    }
    // The extra byte is for the null, which lands on the string's own terminator.
    std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    hand(kind, text.c_str(), s);
}

bool verbose()
{
    // Initialised once even with several threads calling, so later changes to the environment have
    // no effect.
    static const bool on = [] {
        const char* v = std::getenv("DRIFTGLOW_VERBOSE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

}  // namespace

void setMessageHandler(MessageHandler handler, void* context)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink.handler = handler;
    sink.context = context;
}

void defaultMessageHandler(MessageKind kind, const char* text, void*)
{
    switch (kind) {
    case MessageKind::Info:
        std::fputs(text, stdout);
        break;
    case MessageKind::Error:
    case MessageKind::Library:
        std::fputs(text, stderr);
        break;
    case MessageKind::Refusal:
        if (verbose())
            std::fputs(text, stderr);
        break;
    }
}

void postMessage(MessageKind kind, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    deliver(kind, format, args);
    va_end(args);
}

namespace {

// How readers and the libraries they bridge say that memory ran out: ours
// "out of memory" and "no memory for ...", libjpeg "Insufficient memory
// (case N)", libpng "Out of memory" and "...: insufficient memory". One
// rule here, so that a reader needs no call of its own for the status.
bool tellsOfNoMemory(const char* reason)
{
    return strcasestr(reason, "out of memory") || strcasestr(reason, "insufficient memory") ||
           std::strncmp(reason, "no memory for", 13) == 0;
}

void refuse(const char* reader, const char* name, const char* format, std::va_list args)
{
    // Inside a load the scope names the file (what the program asked for,
    // and the source it came from) and keeps the first refusal as the
    // load's reason, whether or not a handler takes the text.
    LoadScope* scope = LoadScope::innermost();
    if (!scope && !currentSink().handler && !heldHere)
        return;
    char reason[512];
    std::vsnprintf(reason, sizeof reason, format, args);
    const char* in = nullptr;
    if (scope) {
        name = scope->refusalName(name, &in);
        if (tellsOfNoMemory(reason))
            scope->mark(LoadStatus::OutOfMemory);
    }
    if (!name)
        name = "";
    if (scope) {
        char text[2048];
        if (!*name)
            std::snprintf(text, sizeof text, "%s: %s\n", reader, reason);
        else if (in)
            std::snprintf(text, sizeof text, "%s: %s (in %s): %s\n", reader, name, in, reason);
        else
            std::snprintf(text, sizeof text, "%s: %s: %s\n", reader, name, reason);
        scope->noteRefusal(text);
    }
    if (!*name)
        postMessage(MessageKind::Refusal, "%s: %s\n", reader, reason);
    else if (in)
        postMessage(MessageKind::Refusal, "%s: %s (in %s): %s\n", reader, name, in, reason);
    else
        postMessage(MessageKind::Refusal, "%s: %s: %s\n", reader, name, reason);
}

}  // namespace

void postRefusal(const char* reader, const std::string& name, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    refuse(reader, name.c_str(), format, args);
    va_end(args);
}

void postRefusal(const char* reader, const char* name, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    refuse(reader, name, format, args);
    va_end(args);
}

void holdMessage(MessageKind kind, const char* text) { heldHere->texts.emplace_back(kind, text); }

// Links this hold in front of the thread's current one; a second call while holding changes
// nothing.
void HeldMessages::start()
{
    if (holding)
        return;
    outer = heldHere;
    holding = true;
    heldHere = this;
}

// Puts the enclosing hold back, so nested holds must stop innermost first.
void HeldMessages::stop()
{
    if (!holding)
        return;
    holding = false;
    heldHere = outer;
}

// Call it after stop(): a hold still running here would append to the list being walked. Under
// another hold on this thread, the texts move into that one.
void HeldMessages::post() const
{
    const Sink s = currentSink();
    if (!s.handler)
        return;
    for (const auto& [kind, text] : texts)
        hand(kind, text.c_str(), s);
}

}  // namespace driftglow
