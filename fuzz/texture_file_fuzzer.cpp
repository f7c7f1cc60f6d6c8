// Writes the input to a file under each registered extension and takes it
// the whole way a program does: the loader registry reading the file from
// disk, the uploads (plain, mipmapped, 1D, compressed levels), the normal-map
// builders with their reduced chain, the DDS cube-map path and the DDS and
// KTX layered paths. It needs an X display (run it under xvfb-run): the
// uploads go to Mesa, and the upload guard checks the bytes each of them
// would read against its block.
#include <GL/freeglut.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/upload_guard.h"
#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/normal_maps.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

namespace {

const char* const extensions[] = {"bmp", "dds", "hdr", "jpg", "jpeg", "ktx", "ktx2", "pic", "png", "tga"};

// Larger images are decoded but not uploaded: llvmpipe and GLU's mipmap
// builder would spend seconds on one input.
constexpr long maxUploadPixels = 1 << 18;

std::string folder;
GLuint name = 0;
int unpackAlignment = 1;

// Mesa unloads its driver at exit before LeakSanitizer looks, which leaves
// the driver's own leaks unattributed and beyond the suppression list.
void pinGlDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

void drainGlErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

bool writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void uploadEverywhere(Texture& t)
{
    glBindTexture(GL_TEXTURE_2D, name);
    t.upload(GL_TEXTURE_2D, false);
    t.upload(GL_TEXTURE_2D, true);
    if (t.isCompressed() || t.getComponentType() != ComponentType::UnsignedByte) {
        if (!t.isCompressed())
            t.upload(GL_TEXTURE_1D, true);
        return;
    }
    t.upload(GL_TEXTURE_1D, false);

    // Heights as the height-file builders take them, then the normal map,
    // one reduction and the whole renormalised chain.
    const int w = t.getWidth(), h = t.getHeight(), c = t.getNumComponents();
    std::vector<unsigned char> heights(static_cast<size_t>(w) * static_cast<size_t>(h));
    const unsigned char* p = t.getData();
    for (size_t i = 0; i < heights.size(); ++i, p += c)
        heights[i] = c >= 3 ? static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3) : p[0];
    const float scale = static_cast<float>(heights[0]) / 16;
    std::unique_ptr<Texture> map(makeNormalMap(heights.data(), w, h, scale));
    if (!map)
        return;
    std::unique_ptr<Texture> half(reduceNormalMap(*map, w > 1 ? w / 2 : 1, h > 1 ? h / 2 : 1));
    uploadNormalMapLevels(GL_TEXTURE_2D, true, half ? *half : *map);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The loaders report every refusal on stderr; libFuzzer and the
    // sanitizers keep writing to the original descriptor.
    if (std::FILE* quiet = std::fopen("/dev/null", "w"))
        stderr = quiet;
    char dir[] = "/tmp/driftglow-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    folder = dir;
    glutInit(argc, *argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(16, 16);
    glutCreateWindow("driftglow fuzz");
    pinGlDriver();
    loadExtensionEntryPoints();
    installUploadGuard();
    glGenTextures(1, &name);
    // A deliberately wrong unpack alignment (say 4) makes GL read row
    // padding that tightly packed blocks do not have: the guard must catch
    // the first odd-sized RGB image.
    if (const char* a = std::getenv("DRIFTGLOW_FUZZ_UNPACK_ALIGNMENT"))
        unpackAlignment = std::atoi(a);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* ext : extensions) {
        const std::string path = folder + "/input." + ext;
        if (!writeInput(path, data, size))
            std::abort();
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
        std::unique_ptr<Texture> t(loadTextureImage(path.c_str()));
        if (t && t->getData() &&
            static_cast<long>(t->getWidth()) * static_cast<long>(t->getHeight()) <= maxUploadPixels)
            uploadEverywhere(*t);
        if (std::string(ext) == "dds") {
            GLuint cube = createCubeMapFromDds(true, path.c_str());
            glDeleteTextures(1, &cube);
            glDisable(GL_TEXTURE_CUBE_MAP);
        }
        // Layers and levels whole, through the 3D uploads.
        if (std::string(ext) == "dds" || std::string(ext) == "ktx" || std::string(ext) == "ktx2") {
            GLuint layered = createLayeredTextureFromFile(true, path.c_str());
            glDeleteTextures(1, &layered);
            GLuint cube = createCubeMapFromFile(true, path.c_str());
            glDeleteTextures(1, &cube);
            glDisable(GL_TEXTURE_CUBE_MAP);
        }
        unlink(path.c_str());
    }
    drainGlErrors();
    return 0;
}
