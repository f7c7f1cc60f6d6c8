// One image loaded from a file again and again in a process that does
// nothing else: what a program that loads one texture at a time meets
// (whatever the allocator gives back between loads, the next load pays
// for). Timed from outside, as whole processes, ours against stb_image:
//
//   load_loop make bmp24 256 /tmp/case.bmp     write a benchmark image
//   load_loop ours /tmp/case.bmp 20000         loadTextureImage, then delete
//   load_loop stb /tmp/case.bmp 20000          stbi_load, then stbi_image_free
//
//   perf stat -e page-faults,task-clock load_loop ours /tmp/case.bmp 20000
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_common.h"
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
        const bench::CaseFile& c = bench::caseFile(argv[2], std::atoi(argv[3]));
        FILE* f = std::fopen(argv[4], "wb");
        if (!f || std::fwrite(c.bytes.data(), 1, c.bytes.size(), f) != c.bytes.size() || std::fclose(f) != 0)
            return 1;
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: load_loop make CASE SIDE PATH | load_loop ours|stb PATH COUNT\n");
        return 2;
    }
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    const char* path = argv[2];
    const long count = std::atol(argv[3]);
    unsigned long checksum = 0;
    for (long i = 0; i < count; ++i) {
        if (ours) {
            std::unique_ptr<driftglow::Texture> t(driftglow::loadTextureImage(path));
            if (!t)
                return 1;
            checksum += t->getData()[i % t->getWidth()];
        } else {
            int w = 0, h = 0, n = 0;
            unsigned char* pixels = stbi_load(path, &w, &h, &n, 0);
            if (!pixels)
                return 1;
            checksum += pixels[i % w];
            stbi_image_free(pixels);
        }
    }
    // Keeps the loads from being optimised away, and shows they ran.
    std::printf("%ld loads, checksum %lu\n", count, checksum);
    return 0;
}
