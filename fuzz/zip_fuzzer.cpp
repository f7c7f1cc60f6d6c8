// Opens the input as a ZIP source, from a file and from memory, and
// extracts every member it lists: both readers must give the same answers.
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input_file.h"
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/zip_file_system.h>

using namespace driftglow;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The source announces itself on standard output for every input.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputFile file(data, size);
    ZipFileSystem zip(file.path());
    ZipFileSystem inMemory("fuzz input", data, size);
    if (zip.isOk() != inMemory.isOk() || zip.getDirectory().size() != inMemory.getDirectory().size())
        __builtin_trap();
    for (const auto& entry : zip.getDirectory()) {
        std::unique_ptr<DataBuffer> b(zip.getFile(entry.name));
        std::unique_ptr<DataBuffer> m(inMemory.getFile(entry.name));
        if (b && b->getLength() > 0 && b->getPtr(b->getLength() - 1) == nullptr)
            __builtin_trap();
        if (!b != !m || (b && (b->getLength() != m->getLength() ||
                               std::memcmp(b->getPtr(), m->getPtr(), static_cast<size_t>(b->getLength())) != 0)))
            __builtin_trap();
    }
    return 0;
}
