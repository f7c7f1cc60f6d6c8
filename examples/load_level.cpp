// Every image of a level at once: the files are decoded on all cores and
// uploaded into the GL context of a window as their decodes finish.
//
//   load_level FOLDER|ARCHIVE.zip [--threads N]
//
// Loads every BMP, TGA, DDS, JPEG and PNG file in the folder (and its
// subfolders) or in the ZIP archive as a 2D texture with mipmaps, printing
// a progress line per image ("[2/5] sub/c.png"), then how many loaded and,
// for each that did not, its name, why (the status) and the reason a
// reader gave. Status 0 when every image loaded, 1 when one did not (or
// there was none), 2 for a wrong command line.

#include <GL/freeglut.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <driftglow/core/status.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/texture_batch.h>

using namespace driftglow;

namespace {

// The extensions the built-in loaders read, in any case.
bool isImageName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = name.substr(dot + 1);
    return ext == "bmp" || ext == "tga" || ext == "dds" || ext == "jpg" || ext == "jpeg" || ext == "png";
}

bool endsWithZip(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0;
}

// The images of a folder, as paths on disk, in a fixed (sorted) order.
std::vector<std::string> folderImages(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && isImageName(entry.path().string()))
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The images of a ZIP archive, as member names, in archive order. The
// archive becomes a resource source, so that a lookup of a member name that
// is not on disk finds it there.
bool zipImages(const std::string& archive, std::vector<std::string>& names)
{
    auto* zip = new ZipFileSystem(archive);
    for (const ZipFileSystem::Entry& entry : zip->getDirectory())
        if (isImageName(entry.name) && entry.name.back() != '/')
            names.push_back(entry.name);
    // The lookup owns the source from here on (and deletes one that is not
    // ok). Registered under the archive's name, so that a refusal names it:
    // "PngLoader: pics/a.png (in level1.zip): ...".
    return addFileSource(zip, archive);
}

}  // namespace

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    TextureBatchOptions options;  // 2D textures with mipmaps, a thread per core
    std::string level;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            options.threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (level.empty())
            level = argv[i];
        else
            usage = true;
    }
    if (usage || level.empty()) {
        std::fprintf(stderr, "usage: %s FOLDER|ARCHIVE.zip [--threads N]\n", argv[0]);
        return 2;
    }

    std::vector<std::string> names;
    if (endsWithZip(level)) {
        if (!zipImages(level, names)) {
            std::fprintf(stderr, "Cannot read the archive %s\n", level.c_str());
            return 1;
        }
    } else {
        names = folderImages(level);
    }
    if (names.empty()) {
        std::fprintf(stderr, "No image in %s\n", level.c_str());
        return 1;
    }

    // Uploads need a current GL context: the window brings one. Nothing is
    // drawn, so the program never enters the GLUT main loop.
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowSize(64, 64);
    glutCreateWindow("Driftglow load level");

    // Called here, on the thread with the GL context, after each image: a
    // loading screen would draw its bar and swap buffers at this point.
    options.progress = [](size_t done, size_t total, const std::string& name) {
        std::printf("[%zu/%zu] %s\n", done, total, name.c_str());
        std::fflush(stdout);
    };

    // Decodes on worker threads, uploads here, in the order of names: the
    // result is the same as createTexture2DFromFile for each name in turn,
    // and so are the texts ("Cannot load ...", "No loader for ...") of the
    // names that fail. Each result says why a name failed (NotFound,
    // Refused, OverBudget, ...) and, where a reader refused it, the reason.
    // Every texture is ours now: glDeleteTextures when done.
    const std::vector<LoadResult> results = loadTexturesWithResults(names, options);

    size_t loaded = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (results[i].status == LoadStatus::Loaded)
            ++loaded;
        else if (results[i].reason.empty())
            std::printf("Failed: %s (%s)\n", names[i].c_str(), loadStatusName(results[i].status));
        else
            std::printf("Failed: %s (%s: %s)\n", names[i].c_str(), loadStatusName(results[i].status),
                        results[i].reason.c_str());
    }
    std::printf("Loaded %zu of %zu images\n", loaded, names.size());
    return loaded == names.size() ? 0 : 1;
}
