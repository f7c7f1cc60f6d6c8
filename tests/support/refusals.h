// Collects the refusal reasons posted while it lives (every other text goes
// on to the default handler); restores the default handler when done.
#pragma once

#include <string>

#include <driftglow/core/messages.h>

struct Refusals {
    std::string text;  // every reason, whole lines

    Refusals() { driftglow::setMessageHandler(&Refusals::take, this); }
    ~Refusals() { driftglow::setMessageHandler(driftglow::defaultMessageHandler); }
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;

    static void take(driftglow::MessageKind kind, const char* line, void* context)
    {
        if (kind == driftglow::MessageKind::Refusal)
            static_cast<Refusals*>(context)->text += line;
        else
            driftglow::defaultMessageHandler(kind, line, nullptr);
    }
};
