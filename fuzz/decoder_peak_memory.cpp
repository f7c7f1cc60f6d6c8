// Peak memory of one decode per file, for the decoders' memory budget:
//   decoder_peak_memory [--pixel-budget N] EXT FILE...
// Each file is decoded through loadTextureImage as if it had the extension
// EXT, in a child process of its own; the parent reads the child's peak
// resident size and prints it beside the texture's size. Build it without
// the sanitizers: their shadow memory would count too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

namespace {

struct Peak {
    long kilobytes = -1;
    long long textureBytes = 0;
};

// Decodes `path` in a child; the texture's size comes back through a pipe.
Peak measure(const std::string& path)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::freopen("/dev/null", "w", stderr);
        long long bytes = 0;
        if (!path.empty()) {
            std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
            if (t && !t->isCompressed())
                bytes = static_cast<long long>(t->getByteSize());
        }
        const ssize_t sent = write(channel[1], &bytes, sizeof bytes);
        _exit(sent == sizeof bytes ? 0 : 1);
    }
    close(channel[1]);
    Peak p;
    if (read(channel[0], &p.textureBytes, sizeof p.textureBytes) != sizeof p.textureBytes)
        p.textureBytes = 0;
    close(channel[0]);
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child)
        p.kilobytes = usage.ru_maxrss;
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--pixel-budget") {
        setImagePixelBudget(std::strtoull(argv[2], nullptr, 10));
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--pixel-budget N] EXT FILE...\n", argv[0]);
        return 2;
    }
    registerStandardLoaders();
    const std::string ext = argv[1];
    char dir[] = "/tmp/driftglow-peak-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string link = std::string(dir) + "/input." + ext;
    const long baseline = measure("").kilobytes;
    std::printf("baseline %ld KiB\n", baseline);
    long worst = 0;
    std::string worstFile;
    for (int i = 2; i < argc; ++i) {
        unlink(link.c_str());
        char* real = realpath(argv[i], nullptr);
        if (!real || symlink(real, link.c_str()) != 0) {
            std::free(real);
            continue;
        }
        std::free(real);
        const Peak p = measure(link);
        const long above = p.kilobytes - baseline;
        std::printf("%s %ld KiB above baseline, texture %lld KiB\n", argv[i], above, p.textureBytes / 1024);
        if (above > worst) {
            worst = above;
            worstFile = argv[i];
        }
    }
    unlink(link.c_str());
    rmdir(dir);
    std::printf("worst %s %ld KiB above baseline\n", worstFile.c_str(), worst);
    return 0;
}
