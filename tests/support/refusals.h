// Collects the refusal reasons the framework posts while it is alive, in
// place of the process's handler (which it puts back).
#pragma once

#include <string>
#include <vector>

#include <driftglow/core/messages.h>

class CapturedRefusals {
public:
    CapturedRefusals() { driftglow::setMessageHandler(collect, this); }
    ~CapturedRefusals() { driftglow::setMessageHandler(driftglow::defaultMessageHandler); }
    CapturedRefusals(const CapturedRefusals&) = delete;
    CapturedRefusals& operator=(const CapturedRefusals&) = delete;

    // Every text so far, joined; then forgets them.
    std::string take()
    {
        std::string all;
        for (const std::string& t : texts)
            all += t;
        texts.clear();
        return all;
    }

private:
    static void collect(driftglow::MessageKind kind, const char* text, void* self)
    {
        if (kind == driftglow::MessageKind::Refusal)
            static_cast<CapturedRefusals*>(self)->texts.push_back(text);
    }
    std::vector<std::string> texts;
};
