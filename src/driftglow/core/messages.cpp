#include <driftglow/core/messages.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace driftglow {

namespace {

struct Sink {
    MessageHandler handler = defaultMessageHandler;
    void* context = nullptr;
};

std::mutex sinkMutex;
Sink sink;

Sink currentSink()
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    return sink;
}

void deliver(MessageKind kind, const char* format, std::va_list args)
{
    const Sink s = currentSink();
    if (!s.handler)
        return;
    char small[512];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        s.handler(kind, small, s.context);
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    s.handler(kind, text.c_str(), s.context);
}

bool verbose()
{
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

void postRefusal(const char* reader, const std::string& name, const char* format, ...)
{
    if (!currentSink().handler)
        return;
    std::va_list args;
    va_start(args, format);
    char reason[512];
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    if (name.empty())
        postMessage(MessageKind::Refusal, "%s: %s\n", reader, reason);
    else
        postMessage(MessageKind::Refusal, "%s: %s: %s\n", reader, name.c_str(), reason);
}

}  // namespace driftglow
