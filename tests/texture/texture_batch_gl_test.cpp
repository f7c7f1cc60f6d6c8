// The batch loader against loading the same names one by one: the same
// texture bytes read back (every level), the same parameters, the same
// failures with the same texts in the same order, whatever the number of
// threads and however little memory may wait for an upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <driftglow/core/messages.h>
#include <driftglow/core/status.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/texture_loader.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/hdr_writer.h"
#include "tests/support/ktx_writer.h"
#include "tests/support/level_images.h"

using namespace driftglow;

namespace {

// Every text the framework posts, with its kind and whether it came on the
// thread that runs the test.
struct Texts {
    std::mutex lock;
    std::vector<std::string> lines;
    std::thread::id caller = std::this_thread::get_id();
    int elsewhere = 0;

    Texts() { setMessageHandler(&Texts::take, this); }
    ~Texts() { setMessageHandler(defaultMessageHandler); }

    static void take(MessageKind kind, const char* line, void* context)
    {
        auto* self = static_cast<Texts*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->lines.push_back(std::to_string(static_cast<int>(kind)) + " " + line);
        if (std::this_thread::get_id() != self->caller)
            ++self->elsewhere;
    }
};

GLint param(GLenum target, GLenum name)
{
    GLint v = -1;
    glGetTexParameteriv(target, name, &v);
    return v;
}

GLint levelParam(GLenum target, int level, GLenum name)
{
    GLint v = -1;
    glGetTexLevelParameteriv(target, level, name, &v);
    return v;
}

// What GL holds for a texture: its parameters and every level's bytes,
// compressed levels as they are stored, the others as 8-bit RGBA (or, with
// floats, as float RGBA, for the wider pixel types; every layer of a
// layered target).
std::string readBack(GLenum target, GLuint name, bool floats = false)
{
    if (name == 0)
        return "none";
    glBindTexture(target, name);
    std::string out = std::to_string(param(target, GL_TEXTURE_WRAP_S)) + " " +
                      std::to_string(param(target, GL_TEXTURE_WRAP_T)) + " " +
                      std::to_string(param(target, GL_TEXTURE_MIN_FILTER)) + " " +
                      std::to_string(param(target, GL_TEXTURE_MAG_FILTER)) + "\n";
    for (int level = 0; level < 16; ++level) {
        const GLint w = levelParam(target, level, GL_TEXTURE_WIDTH);
        const GLint h = levelParam(target, level, GL_TEXTURE_HEIGHT);
        if (w <= 0)
            break;
        const GLint format = levelParam(target, level, GL_TEXTURE_INTERNAL_FORMAT);
        out += std::to_string(level) + ": " + std::to_string(w) + "x" + std::to_string(h) + " " +
               std::to_string(format) + "\n";
        std::string bytes;
        if (levelParam(target, level, GL_TEXTURE_COMPRESSED)) {
            bytes.resize(static_cast<size_t>(levelParam(target, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE)));
            glGetCompressedTexImageARB(target, level, &bytes[0]);
        } else {
            const GLint d = std::max(1, levelParam(target, level, GL_TEXTURE_DEPTH));
            bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(d) * 4 *
                         (floats ? sizeof(float) : 1));
            glGetTexImage(target, level, GL_RGBA, floats ? GL_FLOAT : GL_UNSIGNED_BYTE, &bytes[0]);
        }
        out += bytes;
    }
    return out;
}

class TextureBatchGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        loadExtensionEntryPoints();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        mkdir((dir / "level").c_str(), 0755);
        // Every format, sides that are and are not powers of two.
        for (const LevelImage& image : levelImages(15, {64, 100, 256, 37}))
            paths.push_back(writeFile(dir / image.name, image.bytes));
        // Sides of two different powers of two, whose chains run on with a
        // side of 1.
        paths.push_back(writeFile(dir / "level/wide.png", levelImageFile("png", 128, 8, 21)));
        paths.push_back(writeFile(dir / "level/tall.bmp", levelImageFile("bmp", 4, 64, 22)));
        // Failures among them: a missing file, an empty one, one no loader
        // decodes and one without a loader.
        paths.insert(paths.begin() + 3, dir / "level/missing.bmp");
        paths.insert(paths.begin() + 7, writeFile(dir / "level/empty.tga", ""));
        paths.insert(paths.begin() + 9, writeFile(dir / "level/broken.png", "not a png at all"));
        paths.push_back(writeFile(dir / "level/notes.txt", "words"));
    }

    struct Loaded {
        std::vector<std::string> textures;
        std::vector<std::string> texts;
        int textsElsewhere = 0;
        GLint bound = -1;
        GLenum error = GL_NO_ERROR;
        std::vector<unsigned> names;
    };

    Loaded oneByOne(GLenum target, bool mipmap, bool floats = false)
    {
        Loaded l;
        {
            Texts texts;
            for (const std::string& p : paths)
                l.names.push_back(target == GL_TEXTURE_2D   ? createTexture2DFromFile(mipmap, p.c_str())
                                  : target == GL_TEXTURE_1D ? createTexture1DFromFile(mipmap, p.c_str())
                                                            : createRectTextureFromFile(p.c_str()));
            l.texts = texts.lines;
        }
        return finish(target, l, floats);
    }

    Loaded batch(const TextureBatchOptions& options, bool floats = false)
    {
        Loaded l;
        {
            Texts texts;
            l.names = loadTextures(paths, options);
            l.texts = texts.lines;
            l.textsElsewhere = texts.elsewhere;
        }
        return finish(options.target, l, floats);
    }

    Loaded finish(GLenum target, Loaded& l, bool floats = false)
    {
        glGetIntegerv(target == GL_TEXTURE_2D   ? GL_TEXTURE_BINDING_2D
                      : target == GL_TEXTURE_1D ? GL_TEXTURE_BINDING_1D
                                                : GL_TEXTURE_BINDING_RECTANGLE_ARB,
                      &l.bound);
        // The last name made stays bound: remember which of them it is.
        for (size_t i = 0; i < l.names.size(); ++i)
            if (l.names[i] != 0 && static_cast<GLint>(l.names[i]) == l.bound)
                l.bound = -100 - static_cast<GLint>(i);
        for (unsigned name : l.names)
            l.textures.push_back(readBack(target, name, floats));
        for (unsigned name : l.names)
            if (name)
                glDeleteTextures(1, &name);
        // Some targets refuse some images (compressed ones in 1D, say): the
        // same error either way.
        l.error = glGetError();
        while (glGetError() != GL_NO_ERROR) {
        }
        return std::move(l);
    }

    void expectSame(const Loaded& want, const Loaded& got, const std::string& what)
    {
        ASSERT_EQ(got.textures.size(), paths.size()) << what;
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_TRUE(got.textures[i] == want.textures[i]) << what << ": " << paths[i] << " differs";
        EXPECT_EQ(got.texts, want.texts) << what;
        EXPECT_EQ(got.textsElsewhere, 0) << what << ": texts reached the handler on a worker thread";
        EXPECT_EQ(got.bound, want.bound) << what;
        EXPECT_EQ(got.error, want.error) << what;
    }

    TempDir dir;
    std::vector<std::string> paths;
};

TEST_F(TextureBatchGlTest, GivesWhatOneByOneLoadingGivesForEveryFormat)
{
    const Loaded alone = oneByOne(GL_TEXTURE_2D, true);
    // The case is only worth something when the formats did load and fail.
    int loaded = 0;
    for (const std::string& t : alone.textures)
        loaded += t != "none";
    ASSERT_EQ(loaded, 17);
    ASSERT_GE(alone.texts.size(), 4u);
    ASSERT_EQ(alone.error, static_cast<GLenum>(GL_NO_ERROR));

    struct Case {
        const char* name;
        unsigned threads;
        size_t bytesInFlight;
    };
    const Case cases[] = {
        {"one thread", 1, size_t{256} << 20},
        {"three threads", 3, size_t{256} << 20},
        {"a thread per core", 0, size_t{256} << 20},
        {"more threads than names", 64, size_t{256} << 20},
        // Nothing may wait: each decode starts only when the uploads have
        // caught up, or when it is the one they wait for.
        {"no room to wait", 8, 1},
    };
    for (const Case& c : cases) {
        TextureBatchOptions options;
        options.threads = c.threads;
        options.bytesInFlight = c.bytesInFlight;
        expectSame(alone, batch(options), c.name);
    }
}

// The chains built on the workers hold GLU's bytes, level for level; the
// images GLU would rescale (sides not powers of two) still go through it.
TEST_F(TextureBatchGlTest, MipmapsOnWorkersGiveGlusLevels)
{
    const Loaded alone = oneByOne(GL_TEXTURE_2D, true);
    for (unsigned threads : {1u, 4u}) {
        TextureBatchOptions options;
        options.mipmapsOnWorkers = true;
        options.threads = threads;
        expectSame(alone, batch(options), "mipmaps on " + std::to_string(threads) + " threads");
    }
}

TEST_F(TextureBatchGlTest, MakesEachTargetAsItsCreationFunction)
{
    struct Case {
        const char* name;
        GLenum target;
        bool mipmap;
    };
    const Case cases[] = {
        {"2D without mipmaps", GL_TEXTURE_2D, false},
        {"1D with mipmaps", GL_TEXTURE_1D, true},
        {"rectangle, mipmaps asked for", GL_TEXTURE_RECTANGLE_ARB, true},
    };
    for (const Case& c : cases) {
        TextureBatchOptions options;
        options.target = c.target;
        options.mipmap = c.mipmap;
        options.threads = 4;
        expectSame(oneByOne(c.target, c.mipmap), batch(options), c.name);
    }
}

TEST_F(TextureBatchGlTest, OtherTargetsReadNothingAndMakeNothing)
{
    TextureBatchOptions options;
    options.target = GL_TEXTURE_CUBE_MAP;
    GLuint before = 0;
    glGenTextures(1, &before);
    Texts texts;
    EXPECT_EQ(loadTextures(paths, options), std::vector<unsigned>(paths.size(), 0));
    EXPECT_TRUE(texts.lines.empty());
    GLuint after = 0;
    glGenTextures(1, &after);
    EXPECT_EQ(after, before + 1) << "a texture name was made";
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
    EXPECT_TRUE(loadTextures({}).empty());
}

// The newer kinds: Radiance pictures, 16-bit PNGs kept (and stripped),
// float, 16-bit, red-green and sRGB DDS files; their mipmaps come from
// glGenerateMipmap on the calling thread, whatever mipmapsOnWorkers says.
TEST_F(TextureBatchGlTest, NewKindsGiveWhatOneByOneLoadingGives)
{
    paths.clear();
    HdrFields hdr;
    hdr.width = 16;
    hdr.height = 8;
    for (int i = 0; i < 16 * 8; ++i)
        hdr.pixels += rgbe(static_cast<float>(i) / 9, 0.25f, i % 7 ? 3.0f : 0.0f);
    paths.push_back(writeFile(dir / "level/sky.hdr", hdrFile(hdr)));
    hdr.rle = false;
    paths.push_back(writeFile(dir / "level/sky.pic", hdrFile(hdr)));
    PngFields png = patternPng(32, 16, 6, 16);
    for (auto& row : png.rows)
        for (size_t i = 1; i < row.size(); i += 2)
            row[i] = static_cast<uint8_t>(i * 13);
    paths.push_back(writeFile(dir / "level/deep.png", encodePng(png)));
    paths.push_back(writeFile(dir / "level/grey16.png", encodePng(patternPng(8, 8, 0, 16))));
    for (uint32_t dxgi : {2u, 10u, 11u, 34u, 49u, 29u, 72u}) {
        DdsFields f = dx10Fields(dxgi, 8, 8);
        f.data = countingBytes(8 * 8 * 16, static_cast<int>(dxgi));
        for (char& c : f.data)
            c = static_cast<char>(c & 0x3F);  // finite floats
        paths.push_back(writeFile(dir / ("level/dxgi" + std::to_string(dxgi) + ".dds"), ddsFile(f)));
    }
    paths.push_back(writeFile(dir / "level/broken.hdr", "#?RADIANCE\n\n-Y 9 +X 9\n"));
    // KTX: 8-bit pixels with a level, ASTC blocks, zstd half floats.
    Ktx1Fields rgba;
    rgba.width = rgba.height = 8;
    rgba.levels = 2;
    rgba.levelData = {countingBytes(256, 1), countingBytes(64, 2)};
    paths.push_back(writeFile(dir / "level/rgba.ktx", ktx1File(rgba)));
    Ktx1Fields astc = rgba;
    astc.glType = 0;
    astc.glFormat = 0;
    astc.glInternalFormat = GL_COMPRESSED_RGBA_ASTC_4x4_KHR;
    astc.levelData = {countingBytes(64, 3), countingBytes(16, 4)};
    paths.push_back(writeFile(dir / "level/astc.ktx", ktx1File(astc)));
    Ktx2Fields half;
    half.vkFormat = 90;  // R16G16B16_SFLOAT
    half.typeSize = 2;
    half.width = half.height = 8;
    half.scheme = 2;
    half.levelData = {countingBytes(8 * 8 * 6, 5)};
    for (char& c : half.levelData[0])
        c = static_cast<char>(c & 0x3F);
    paths.push_back(writeFile(dir / "level/half.ktx2", ktx2File(half)));
    for (bool keep : {false, true}) {
        setKeepSixteenBitPng(keep);
        Loaded alone = oneByOne(GL_TEXTURE_2D, true, true);
        ASSERT_EQ(alone.error, static_cast<GLenum>(GL_NO_ERROR));
        // The broken picture; in a core profile also the kept 16-bit grey PNG
        // (no luminance formats there).
        ASSERT_EQ(std::count(alone.textures.begin(), alone.textures.end(), "none"),
                  1 + (glTestContextIsCore() && keep ? 1 : 0));
        for (unsigned threads : {1u, 4u})
            for (bool onWorkers : {false, true}) {
                TextureBatchOptions options;
                options.threads = threads;
                options.mipmapsOnWorkers = onWorkers;
                expectSame(alone, batch(options, true),
                           std::string(keep ? "16 bits kept, " : "") + std::to_string(threads) + " threads" +
                               (onWorkers ? ", mipmaps on workers" : ""));
            }
    }
    setKeepSixteenBitPng(false);
}

// Arrays, cube arrays and volumes in a batch: what
// createLayeredTextureFromFile gives one by one, with the same targets.
TEST_F(TextureBatchGlTest, LayeredBatchesGiveWhatOneByOneLoadingGives)
{
    paths.clear();
    std::vector<GLenum> kinds;
    for (int i = 0; i < 6; ++i) {
        DdsFields f = dx10Fields(i % 2 ? 28 : 10, 8, 8, 2);
        f.arraySize = 2;
        kinds.push_back(GL_TEXTURE_2D_ARRAY);
        if (i % 3 == 1) {
            f.miscFlag = 0x4;
            f.arraySize = 1;
            kinds.back() = GL_TEXTURE_CUBE_MAP_ARRAY;
        } else if (i % 3 == 2) {
            f.resourceDimension = 4;
            f.flags |= 0x800000;
            f.depth = 4;
            f.arraySize = 1;
            kinds.back() = GL_TEXTURE_3D;
        }
        f.data = countingBytes(6 * 8 * 8 * 8 * 2, i);
        for (char& c : f.data)
            c = static_cast<char>(c & 0x3F);
        paths.push_back(writeFile(dir / ("level/layers" + std::to_string(i) + ".dds"), ddsFile(f)));
    }
    // KTX: a zlib cube map of 8-bit pixels and a KTX 1 array of ETC2 blocks.
    Ktx2Fields cube;
    cube.width = cube.height = 8;
    cube.faces = 6;
    cube.scheme = 3;
    cube.levelData = {countingBytes(6 * 256, 7)};
    paths.push_back(writeFile(dir / "level/cube.ktx2", ktx2File(cube)));
    kinds.push_back(GL_TEXTURE_CUBE_MAP_ARRAY);
    Ktx1Fields etc;
    etc.glType = 0;
    etc.glFormat = 0;
    etc.glInternalFormat = GL_COMPRESSED_RGBA8_ETC2_EAC;
    etc.width = etc.height = 8;
    etc.arrayElements = 3;
    etc.levels = 2;
    etc.levelData = {countingBytes(3 * 64, 8), countingBytes(3 * 16, 9)};
    paths.push_back(writeFile(dir / "level/etc.ktx", ktx1File(etc)));
    kinds.push_back(GL_TEXTURE_2D_ARRAY);
    paths.insert(paths.begin() + 2, dir / "level/missing.dds");
    kinds.insert(kinds.begin() + 2, 0);
    const auto load = [&](bool batched, unsigned threads, std::vector<unsigned>& targets) {
        Texts texts;
        std::vector<unsigned> names;
        if (batched) {
            TextureBatchOptions options;
            options.threads = threads;
            names = loadLayeredTextures(paths, options, &targets);
        } else {
            for (const std::string& p : paths) {
                unsigned target = 0;
                names.push_back(createLayeredTextureFromFile(true, p.c_str(), &target));
                targets.push_back(target);
            }
        }
        std::vector<std::string> out = texts.lines;
        for (size_t i = 0; i < names.size(); ++i) {
            out.push_back(readBack(targets[i], names[i], true));
            if (names[i])
                glDeleteTextures(1, &names[i]);
        }
        return out;
    };
    std::vector<unsigned> aloneTargets;
    const std::vector<std::string> alone = load(false, 0, aloneTargets);
    EXPECT_EQ(aloneTargets, std::vector<unsigned>(kinds.begin(), kinds.end()));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        std::vector<unsigned> targets;
        EXPECT_EQ(load(true, threads, targets), alone);
        EXPECT_EQ(targets, aloneTargets);
    }
}

// A loader of the program's that throws: a standard exception, or anything.
class ThrowingLoader : public TextureLoader {
public:
    explicit ThrowingLoader(bool standard) : standard(standard) {}
    Texture* load(DataBuffer*) override
    {
        if (standard)
            throw std::runtime_error("no such pixels");
        throw 7;
    }

private:
    const bool standard;
};

// A single load counts the throw as the loader's refusal; each name of a
// batch gets exactly that, on whichever thread its decode ran, and the
// names around it load.
TEST_F(TextureBatchGlTest, ThrowingLoadersFailTheirNamesAlone)
{
    static ThrowingLoader standard(true), other(false);
    static const bool bound =
        registerTextureLoader("throws", &standard) && registerTextureLoader("throwsint", &other);
    ASSERT_TRUE(bound);
    const std::string first = writeFile(dir / "level/first.throws", "pixels?");
    paths.insert(paths.begin(), first);
    paths.insert(paths.begin() + 5, writeFile(dir / "level/middle.throwsint", "pixels?"));
    paths.push_back(writeFile(dir / "level/last.throws", "pixels?"));

    const Loaded alone = oneByOne(GL_TEXTURE_2D, true);
    const std::vector<std::string> firstTexts = {"3 loadTextureImage: " + first + ": the loader threw: no such pixels\n",
                                                 "1 No loader for " + first + " !!!\n"};
    ASSERT_GE(alone.texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(alone.texts.begin(), alone.texts.begin() + 2), firstTexts);
    EXPECT_NE(std::find(alone.texts.begin(), alone.texts.end(),
                        "3 loadTextureImage: " + paths[5] + ": the loader threw\n"),
              alone.texts.end());
    EXPECT_EQ(alone.textures[0], "none");
    EXPECT_NE(alone.textures[1], "none");

    for (unsigned threads : {1u, 4u, 0u})
        for (bool onWorkers : {false, true}) {
            TextureBatchOptions options;
            options.threads = threads;
            options.mipmapsOnWorkers = onWorkers;
            expectSame(alone, batch(options),
                       std::to_string(threads) + " threads" + (onWorkers ? ", mipmaps on workers" : ""));
        }
}

// The calling thread, held up in the message handler by the first name's
// text, leaves the workers all the time they want: what they may decode is
// then only what the memory bound lets them.
void slowFirstText(MessageKind, const char*, void* context)
{
    auto* first = static_cast<std::atomic<bool>*>(context);
    if (first->exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::string paddedDxt1(size_t fileBytes)
{
    DdsFields f = fourCCFields("DXT1", 8, 8, 1);
    f.data = countingBytes(32, 1) + std::string(fileBytes - 128 - 32, '\0');
    return ddsFile(f);
}

std::string bmpOfSize(size_t fileBytes)
{
    BmpFields f;
    f.width = 1024;
    f.height = static_cast<int>((fileBytes - 54) / (1024 * 3));
    f.pixels = countingBytes(static_cast<size_t>(f.width) * 3 * static_cast<size_t>(f.height), 2);
    return bmpFile(f);
}

// The level from a ZIP archive in memory on four workers: each name's
// result is the one createTexture2DFromFile leaves, the refusals decoded
// on the workers name the member and the archive, and progress comes on
// the calling thread after each name, in order.
TEST_F(TextureBatchGlTest, ResultsAndProgressFromWorkersAreThoseOfTheCallingThread)
{
    std::vector<ZipMember> members;
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        const std::string name = path.substr(dir.path().size() + 1);
        names.push_back(name);
        if (name != "level/missing.bmp")
            members.emplace_back(name, readFile(path));
    }
    const std::string zip = buildZip(members).bytes;
    std::filesystem::remove_all(dir / "level");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(addZipSource("level.zip", zip.data(), zip.size()));
    testing::internal::GetCapturedStdout();

    std::vector<LoadResult> single;
    for (const std::string& name : names) {
        testing::internal::CaptureStderr();
        const GLuint t = createTexture2DFromFile(true, name.c_str());
        testing::internal::GetCapturedStderr();
        single.push_back(lastLoadResult());
        glDeleteTextures(1, &t);
    }
    std::vector<size_t> done;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    TextureBatchOptions options;
    options.threads = 4;
    options.progress = [&](size_t count, size_t total, const std::string& name) {
        done.push_back(count);
        elsewhere = elsewhere || std::this_thread::get_id() != caller || total != names.size() ||
                    name != names[count - 1];
    };
    testing::internal::CaptureStderr();
    const std::vector<LoadResult> results = loadTexturesWithResults(names, options);
    testing::internal::GetCapturedStderr();
    resetFileSourcesForTesting();

    ASSERT_EQ(results.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(loadStatusName(results[i].status), loadStatusName(single[i].status));
        EXPECT_EQ(results[i].reason, single[i].reason);
        EXPECT_EQ(results[i].texture != 0, single[i].status == LoadStatus::Loaded);
        glDeleteTextures(1, &results[i].texture);
    }
    EXPECT_EQ(loadStatusName(results[3].status), loadStatusName(LoadStatus::NotFound));
    EXPECT_EQ(loadStatusName(results[7].status), loadStatusName(LoadStatus::Unreadable));
    EXPECT_EQ(results[9].reason, "PngLoader: level/broken.png (in level.zip): not a PNG file");
    EXPECT_EQ(loadStatusName(results.back().status), loadStatusName(LoadStatus::NoLoader));
    std::vector<size_t> inOrder(names.size());
    std::iota(inOrder.begin(), inOrder.end(), size_t{1});
    EXPECT_EQ(done, inOrder);
    EXPECT_FALSE(elsewhere);
}

// Files of fileBytes each, and what decoding one holds beside its file.
constexpr size_t fileBytes = size_t{2} << 20;
struct MemoryCase {
    const char* name;
    std::string bytes;
    const char* extension;
    size_t imageBytes;
};

std::vector<MemoryCase> memoryCases()
{
    return {
        {"DXT1 padded to its file's size", paddedDxt1(fileBytes), "dds", 0},
        // Decoded for upload with a padding byte per pixel.
        {"BMP of the same size", bmpOfSize(fileBytes), "bmp", fileBytes / 3 * 4},
    };
}

// The pool's own count of what is handed out is the measure: every file's
// bytes and every decoded image come from it. What the batch may hold: at
// most bytesInFlight waiting, plus a file and its image for each decoding
// thread (the workers and the calling thread), and the pool's rounding. A
// file's request may be given a kept block of an image's size (the smallest
// kept block that fits), so a file counts as the larger of the two.
struct Measured {
    std::vector<unsigned> made;
    size_t peak = 0;
    size_t bound = 0;
};

Measured loadMeasured(const std::vector<std::string>& names, const TextureBatchOptions& options,
                      const MemoryCase& c)
{
    Measured m;
    block_pool::trim();
    const size_t before = block_pool::handedOutBytes();
    block_pool::resetPeakHandedOut();
    m.made = loadTextures(names, options);
    m.peak = block_pool::peakHandedOutBytes() - before;
    for (unsigned name : m.made)
        if (name)
            glDeleteTextures(1, &name);
    m.bound = options.bytesInFlight +
              (options.threads + 1) * (std::max(fileBytes, c.imageBytes) + c.imageBytes + (size_t{256} << 10));
    std::printf("%s, %u threads: peak %.1f MiB held, bound %.1f MiB, all files %.1f MiB\n", c.name, options.threads,
                m.peak / 1048576.0, m.bound / 1048576.0, (names.size() - 1) * fileBytes / 1048576.0);
    return m;
}

std::vector<std::string> bigFiles(const TempDir& dir, const MemoryCase& c, std::string first)
{
    std::vector<std::string> names = {std::move(first)};
    for (size_t i = 0; i < 24; ++i)
        names.push_back(writeFile(dir / ("level/big" + std::to_string(i) + "." + c.extension), c.bytes));
    return names;
}

// The calling thread held up: the workers may decode only what the bound
// lets them.
TEST_F(TextureBatchGlTest, WaitingImagesKeepToTheMemoryBound)
{
    for (const MemoryCase& c : memoryCases()) {
        TextureBatchOptions options;
        options.threads = 4;
        options.bytesInFlight = size_t{1} << 20;
        std::atomic<bool> first{true};
        setMessageHandler(slowFirstText, &first);
        const Measured m = loadMeasured(bigFiles(dir, c, dir / "level/missing.bmp"), options, c);
        setMessageHandler(defaultMessageHandler);

        ASSERT_EQ(m.made.size(), 25u) << c.name;
        EXPECT_EQ(std::count(m.made.begin(), m.made.end(), 0u), 1) << c.name;
        EXPECT_FALSE(first) << c.name << ": the first name's text never came";
        EXPECT_LE(m.peak, m.bound) << c.name;
    }
}

// Its images take long to free, and count the frees made off the thread
// that runs the test: there the worker that frees one is held up while the
// calling thread goes on.
class SlowToFreeLoader : public TextureLoader {
public:
    Texture* load(DataBuffer*) override { return new Image(*this); }
    std::thread::id caller;
    std::atomic<int> freedElsewhere{0};

private:
    struct Image : Texture {
        explicit Image(SlowToFreeLoader& loader) : Texture(1, 1, 3), loader(loader) {}
        ~Image() override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (std::this_thread::get_id() != loader.caller)
                ++loader.freedElsewhere;
        }
        SlowToFreeLoader& loader;
    };
};

// The worker held up freeing the first image: the uploads go on, and the
// images they have done with count until they are freed, so the calling
// thread cannot decode one name after the other beside them.
TEST_F(TextureBatchGlTest, UploadedImagesCountUntilTheyAreFreed)
{
    static SlowToFreeLoader slow;
    static const bool bound = registerTextureLoader("slowfree", &slow);
    ASSERT_TRUE(bound);
    slow.caller = std::this_thread::get_id();
    for (const MemoryCase& c : memoryCases()) {
        TextureBatchOptions options;
        options.threads = 1;
        options.bytesInFlight = size_t{1} << 20;
        const int before = slow.freedElsewhere;
        const Measured m = loadMeasured(bigFiles(dir, c, writeFile(dir / "level/first.slowfree", "pixels?")), options, c);

        ASSERT_EQ(m.made.size(), 25u) << c.name;
        EXPECT_EQ(std::count(m.made.begin(), m.made.end(), 0u), 0) << c.name;
        EXPECT_EQ(slow.freedElsewhere, before + 1) << c.name << ": the worker did not free the first image";
        EXPECT_LE(m.peak, m.bound) << c.name;
    }
}

}  // namespace
