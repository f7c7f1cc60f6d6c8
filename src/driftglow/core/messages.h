// Where the framework's texts go. Every line the framework writes, the
// lines the libraries it decodes with would write (libjpeg, libpng), and a
// short reason for every refusal pass through one handler, with their kind.
// The default handler writes exactly what the framework always wrote, to
// the stream it always wrote it to, and drops the reasons unless the
// environment says DRIFTGLOW_VERBOSE=1.
//
// The handler may be called from any thread that loads or looks up files,
// and from several at once: it must be safe for that. Setting it while
// other threads load is safe; a call already under way may still reach the
// handler it replaced.
#pragma once

#include <string>

namespace driftglow {

enum class MessageKind {
    Info,     // the framework's lines for stdout: "Added zip source: ...", the driver report
    Error,    // its lines for stderr: "Cannot load ...", "No loader for ...", the requirement check
    Library,  // a decoding library's own text: libjpeg's and libpng's warnings and errors
    Refusal,  // why a reader refused a file or member: "READER: NAME: reason"
};

// text is whole lines with their '\n', as the default handler writes them.
using MessageHandler = void (*)(MessageKind kind, const char* text, void* context);

// Installs handler (called with context); null discards every text.
void setMessageHandler(MessageHandler handler, void* context = nullptr);
// Info to stdout, Error and Library to stderr; Refusal to stderr when
// DRIFTGLOW_VERBOSE=1 (read once), else nowhere.
void defaultMessageHandler(MessageKind kind, const char* text, void* context);

// Formats as printf does and hands the text to the current handler.
void postMessage(MessageKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A refusal's reason, posted as "READER: NAME: reason\n" (NAME may be empty:
// "READER: reason\n"). During a load (status.h) the load names the file:
// NAME becomes the name the program asked for and, for a file that came
// from a registered source, "NAME (in SOURCE)" with the folder or archive
// it was registered under; a source's refusal during a lookup keeps its
// own NAME with the source added. The first refusal of a load is its
// reason, and a reason that says "out of memory" or "insufficient memory"
// (any case), or starts "no memory for", makes it OutOfMemory. A reader therefore passes the name it has
// (its buffer's) and needs nothing more.
void postRefusal(const char* reader, const std::string& name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a name held as characters (null counts as empty): no string
// is made for it, so out of memory the refusal still goes out.
void postRefusal(const char* reader, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace driftglow
