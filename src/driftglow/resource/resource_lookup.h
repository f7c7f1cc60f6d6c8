// The one way files are read: disk first, then each registered source in
// registration order. Also the path helpers the sources share. The
// directory separator is '/'; backslashes in names are turned into it.
//
// Threads: openResourceFile may be called from any number of threads at
// once, and so may every source's getFile (folder, ZIP in a file or in
// memory, RAR). Registration (addFileSource and the add...Source helpers)
// and removal (removeFileSource) are safe at any time too: each waits for
// the lookups under way to finish, and a lookup that starts after it
// returns sees the new list. Lookups running beside one see the list
// before or after it, never a part of it; a removed source is deleted only
// once no lookup is in it. Neither a source's own getFile nor a message
// handler called from inside a lookup may register or remove a source (it
// would wait for itself). resetFileSourcesForTesting needs no lookup running.
//
// Out of memory, a lookup gives null and a registration false (the source
// is deleted), as do the built-in sources' getFile and add...Source: no
// exception leaves them.
#pragma once

#include <string>

namespace driftglow {

class DataBuffer;
class FileSystem;

// A new buffer owned by the caller, or null when neither the disk nor any
// source has the name. A name that exists on disk but cannot be read (a
// directory, say) gives a buffer that is not ok, and no source is asked.
// lastLoadResult (status.h) tells Loaded, NotFound, Unreadable (a buffer
// that is not ok for a name that exists; null after a source refused the
// member, with its refusal as the reason), OutOfMemory or, for null,
// InvalidRequest.
DataBuffer* openResourceFile(const char* name);

// Runs at the start of every openResourceFile, on the thread of the lookup,
// so the hook must be safe to run on several threads at once. The texture
// module installs the registration of its built-in image loaders here, so
// that this module needs nothing of it.
using ResourceLookupHook = void (*)();
void setResourceLookupHook(ResourceLookupHook hook);

// Takes ownership: appends an ok source to the registry and returns true,
// or deletes a source that is not ok and returns false. The registry keeps
// a source until removeFileSource takes it out (it never deletes one
// otherwise). name: what refusals say a member is in ("pics/a.png (in
// level1.zip)") and what removeFileSource(name) finds it by; the add...Source
// helpers register under the path or archive name they were given.
bool addFileSource(FileSystem* source);
bool addFileSource(FileSystem* source, const std::string& name);
bool addFolderSource(const std::string& path);

// Takes a registered source out of the lookup and deletes it: the first one
// registered as source, or the first one registered under name (the path
// given to addFolderSource, addZipSource or addRarSource; "" finds none).
// It waits for the lookups under way, which may still answer from it, and
// deletes it once none is left in it; a lookup that starts after it
// returns never asks it. The sources after it keep their order. Buffers a
// lookup already returned stay the caller's and stay good. False, with
// nothing deleted, when no registered source matches (the pointer of a
// source that addFileSource refused is already deleted: do not pass it).
bool removeFileSource(FileSystem* source);
bool removeFileSource(const std::string& name);

// Destroys every registered source and empties the registry: for tests,
// which need each case to start from no sources.
void resetFileSourcesForTesting();

// stat() succeeds for the name; a directory counts.
bool fileExists(const char* name);

// Every backslash turned into a forward slash.
std::string normalizeSeparators(const std::string& name);

// Joins with '/' unless path already ends in '\\', '/' or ':', then
// normalises the separators; an empty path returns name unchanged.
std::string buildFileName(const std::string& path, const std::string& name);
// Up to and including the last '\\', '/' or ':'; "" when there is none.
std::string getFilePath(const std::string& fileName);
// After the last '\\', '/' or ':'; the whole name when there is none.
std::string getFileName(const std::string& fileName);
// getFileName cut at its first dot.
std::string getFileNameWithoutExtension(const std::string& fileName);

}  // namespace driftglow
