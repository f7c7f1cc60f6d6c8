// What became of a load, for a program to act on without reading texts.
// The texts themselves ("Cannot load ...", "No loader for ... !!!" and the
// refusals, messages.h) are unchanged: a status comes beside them.
#pragma once

#include <string>

namespace driftglow {

enum class LoadStatus {
    Loaded,         // the file was read (and decoded, and uploaded, as the call goes)
    NotFound,       // neither the disk nor any registered source has the name
    Unreadable,     // the name is there but gives no bytes: a directory, an empty file, a read error,
                    // a member its archive refuses (reason says why)
    NoLoader,       // no loader is bound to the name's extension, or the name has none
    Refused,        // the loader would not decode the file (reason says why)
    OverBudget,     // the image has more pixels than setImagePixelBudget allows
    OutOfMemory,    // memory ran out on the way
    UploadRefused,  // decoded, but the driver cannot take it (a compressed format it lacks)
    InvalidRequest, // nothing was tried: a null name, or a target the call does not make
};

struct LoadResult {
    unsigned texture = 0;  // the texture name made; 0 where the call makes none or failed
    LoadStatus status = LoadStatus::Loaded;
    // The first refusal posted during the call, as the message handler got
    // it (without its '\n'); empty when there was none or the call loaded.
    std::string reason;
};

// The result of the calling thread's last createTexture2DFromFile,
// createTexture1DFromFile, createRectTextureFromFile, loadTextureImage,
// uploadTextureFile or openResourceFile (Loaded with no reason before the
// first). Each thread has its own: another thread's loads never change it.
// Out of memory, the copy comes without its reason.
LoadResult lastLoadResult();

// "Loaded", "NotFound", ... as spelled above.
const char* loadStatusName(LoadStatus status);

}  // namespace driftglow
