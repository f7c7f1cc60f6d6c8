// A program of its own against the installed package: loads a BMP with
// mipmaps, a DDS and a PNG on a GLUT window or a headless context and dumps
// every level GL holds; or compares two dumps (level 0 exact, lower levels
// within 4 per byte, where glGenerateMipmap stands in for GLU).
//
//   headless_readback dump glut|compat|core45 OUT BMP DDS PNG
//   headless_readback compare A B
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/headless_context.h>
#include <driftglow/texture/loader_registry.h>

using namespace driftglow;

namespace {

// One line per level: "TEXTURE LEVEL WIDTH HEIGHT BYTES..." (hex).
std::string dumpLevels(const char* name, unsigned texture)
{
    // GL is asked for each level's size and then its bytes, so the dump shows what GL stored, not
    // what the loader meant to upload.
    std::ostringstream out;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Sixteen levels cover a side of up to 32768. A full chain from a side of 256 has nine, 0 to
    // 8.
    for (int level = 0; level < 16; ++level) {
        GLint w = 0, h = 0, compressed = 0, size = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        // A level that was never defined reports width 0, which ends the chain.
        if (w <= 0)
            break;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
        std::vector<unsigned char> bytes;
        if (compressed) {
            // Compressed levels are dumped as their stored blocks, so no decoder's rounding gets
            // into the comparison. The buffer takes its size from GL, because it depends on the
            // block format.
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
            bytes.resize(static_cast<size_t>(size));
            glGetCompressedTexImageARB(GL_TEXTURE_2D, level, bytes.data());
        } else {
            // Every uncompressed format is read as RGBA, four bytes a pixel, so a 2x2 level gives
            // 16 bytes. The casts come before the products to keep them out of int.
            bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        }
        out << name << ' ' << level << ' ' << w << ' ' << h << ' ';
        // Two digits and the terminating null.
        char hex[3];
        for (unsigned char b : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            out << hex;
        }
        out << '\n';
    }
    return out.str();
}

int dump(int argc, char** argv)
{
    const std::string kind = argv[2];
    // Declared outside the branch because the context must live until the last texture has been
    // read.
    std::unique_ptr<HeadlessContext> headless;
    if (kind == "glut") {
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
        glutCreateWindow("headless readback");
        // Entry points are looked up once the window exists, since it brings the current GL
        // context.
        loadExtensionEntryPoints();
    } else {
        // Every kind other than glut and core45 gets the compatibility profile.
        headless = std::make_unique<HeadlessContext>(kind == "core45" ? HeadlessContext::Profile::Core45
                                                                      : HeadlessContext::Profile::Compatibility);
        if (!headless->isOk()) {
            std::fprintf(stderr, "no headless context: %s\n", headless->refusal());
            return 1;
        }
    }
    std::ofstream out(argv[3]);
    const char* names[3] = {"bmp", "dds", "png"};
    for (int i = 0; i < 3; ++i) {
        const unsigned texture = createTexture2DFromFile(true, argv[4 + i]);
        // One texture that fails ends the run with status 1; OUT then holds only the textures
        // before it.
        if (texture == 0)
            return 1;
        out << dumpLevels(names[i], texture);
    }
    // A file that could not be opened shows up here too, as the stream keeps its failed state
    // through all the writes.
    return out.good() ? 0 : 1;
}

int compare(const char* a, const char* b)
{
    // Reads both dumps in step, a line of each at a time, and stops at the first difference.
    std::ifstream fa(a), fb(b);
    std::string la, lb;
    int lines = 0;
    while (std::getline(fa, la)) {
        if (!std::getline(fb, lb)) {
            std::printf("%s has fewer levels\n", b);
            return 1;
        }
        ++lines;
        std::istringstream sa(la), sb(lb);
        std::string na, nb, ha, hb;
        int levelA = 0, levelB = 0, wa = 0, wb = 0, hA = 0, hB = 0;
        sa >> na >> levelA >> wa >> hA >> ha;
        sb >> nb >> levelB >> wb >> hB >> hb;
        // Names, levels, sizes and digit counts must match before any byte is compared; the loop
        // below uses one index for both strings.
        if (na != nb || levelA != levelB || wa != wb || hA != hB || ha.size() != hb.size()) {
            std::printf("%s level %d: %dx%d against %s level %d: %dx%d\n", na.c_str(), levelA, wa, hA, nb.c_str(),
                        levelB, wb, hB);
            return 1;
        }
        const int allowed = levelA == 0 ? 0 : 4;
        // Two digits make a byte. 7f against 83 is 127 against 131, a difference of 4: accepted at
        // level 1, refused at level 0.
        for (size_t i = 0; i + 1 < ha.size(); i += 2) {
            const long x = std::strtol(ha.substr(i, 2).c_str(), nullptr, 16);
            const long y = std::strtol(hb.substr(i, 2).c_str(), nullptr, 16);
            if (std::labs(x - y) > allowed) {
                std::printf("%s level %d: byte %zu is %ld against %ld\n", na.c_str(), levelA, i / 2, x, y);
                return 1;
            }
        }
    }
    // A line left in the second dump means extra levels. The count keeps two empty or unreadable
    // files from passing as equal.
    if (std::getline(fb, lb) || lines == 0) {
        std::printf("%s has more levels, or neither has any\n", b);
        return 1;
    }
    std::printf("%d levels agree\n", lines);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "dump") == 0)
        return dump(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0)
        return compare(argv[2], argv[3]);
    std::fprintf(stderr, "Usage: headless_readback dump glut|compat|core45 OUT BMP DDS PNG\n"
                         "       headless_readback compare A B\n");
    // Wrong usage has its own status, apart from the 1 of a failed dump or comparison.
    return 2;
}
