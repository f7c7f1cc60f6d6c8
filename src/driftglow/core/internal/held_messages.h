// Texts posted on one thread, held back to be handed to the handler later
// from another thread, in the order they were posted. The batch loader
// decodes on worker threads and gives each name's texts out on the calling
// thread in the names' order, so that what a program sees never depends on
// which decode finished first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <driftglow/core/messages.h>

namespace driftglow {

// Keeps a text in the innermost hold of the calling thread (there is one).
void holdMessage(MessageKind kind, const char* text);

class HeldMessages {
public:
    HeldMessages() = default;
    ~HeldMessages() { stop(); }
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;
    // Only texts move: a hold that is still running must not move.
    HeldMessages(HeldMessages&& other) noexcept : texts(std::move(other.texts)) {}
    HeldMessages& operator=(HeldMessages&& other) noexcept
    {
        texts = std::move(other.texts);
        return *this;
    }

    // From now until stop() (or destruction), texts posted on this thread
    // are kept here instead of reaching the handler. Holds nest.
    void start();
    // Ends holding on the thread that started it; the texts stay.
    void stop();
    // Hands every text held to the current handler, on the calling thread.
    void post() const;

private:
    friend void holdMessage(MessageKind kind, const char* text);

    std::vector<std::pair<MessageKind, std::string>> texts;
    HeldMessages* outer = nullptr;
    bool holding = false;
};

}  // namespace driftglow
