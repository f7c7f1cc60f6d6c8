// Which peer a benchmark really ran: the library a peer's symbol resolved
// to and the version it reports, put in the JSON report's context as
// "peer NAME" = "PATH[ | VERSION]"; bench/report.py prints it with the
// Debian package that holds PATH. Peers whose libraries export the same
// names (SOIL carries its own 2008 stb_image) must not share a process's
// global symbols: see soil_peer.h.
#pragma once

#include <string>

namespace bench {

// The file of the loaded object that holds `symbol`, its links resolved,
// or "?" when the loader cannot tell.
std::string libraryOf(const void* symbol);

// Records the peer for the report. When `expected` is given, the library
// must contain it (for instance "libstb."); false, with a line on stderr,
// when it does not, so that a benchmark can refuse to run the wrong peer.
bool notePeer(const std::string& name, const void* symbol, const std::string& version = "",
              const char* expected = nullptr);

}  // namespace bench
