// Opens the input as a ZIP source, from a file (held in memory, as small
// archives are, and read per lookup, as large ones are) and from memory, and
// extracts every member it lists: all three must give the same answers.
// The input also goes straight to one member decoder (its first byte picks
// the method, the next three the declared size), which must fill a block of
// exactly that size and never write past it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input_file.h"
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/zip_directory.h>
#include <driftglow/resource/internal/zip_methods.h>
#include <driftglow/resource/zip_file_system.h>

using namespace driftglow;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The source announces itself on standard output for every input.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

namespace {

void decodeAlone(const uint8_t* data, size_t size)
{
    static const uint16_t methods[] = {0, 8, 12, 14, 93, 95};
    if (size < 4)
        return;
    const uint16_t method = methods[data[0] % (sizeof methods / sizeof methods[0])];
    // Up to 1 MiB, so that streams which claim much more are tried too.
    const size_t declared = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    // Exactly the declared size, so that a write past it is caught.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(declared ? declared : 1));
    if (!out)
        return;
    decodeZipMember(method, data + 4, size - 4, out, declared);
    std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInputFile file(data, size);
    ZipFileSystem zip(file.path());
    setZipHeldLimitForTesting(0);
    ZipFileSystem fromFile(file.path());
    setZipHeldLimitForTesting(-1);
    ZipFileSystem inMemory("fuzz input", data, size);
    const std::vector<ZipFileSystem::Entry> directory = zip.getDirectory();
    if (zip.isOk() != inMemory.isOk() || directory.size() != inMemory.getDirectory().size() ||
        zip.isOk() != fromFile.isOk() || directory.size() != fromFile.getDirectory().size())
        __builtin_trap();
    auto same = [](const DataBuffer* a, const DataBuffer* b) {
        return !a == !b && (!a || (a->getLength() == b->getLength() &&
                                   std::memcmp(a->getPtr(), b->getPtr(), static_cast<size_t>(a->getLength())) == 0));
    };
    for (const auto& entry : directory) {
        std::unique_ptr<DataBuffer> b(zip.getFile(entry.name));
        std::unique_ptr<DataBuffer> f(fromFile.getFile(entry.name));
        std::unique_ptr<DataBuffer> m(inMemory.getFile(entry.name));
        if (b && b->getLength() > 0 && b->getPtr(b->getLength() - 1) == nullptr)
            __builtin_trap();
        if (!same(b.get(), m.get()) || !same(f.get(), m.get()))
            __builtin_trap();
    }
    decodeAlone(data, size);
    return 0;
}
