#include <driftglow/texture/loader_registry.h>
#include <driftglow/core/messages.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/texture/internal/standard_loaders.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_loader.h>

namespace driftglow {

namespace {

constexpr size_t maxExtensionLength = 127;

// Loaders are never deleted, and the map stays reachable until exit with
// them. A look-up holds the lock only to find its loader: the decode runs
// outside it, and loaders are never removed, so the pointer stays good.
struct Registry {
    std::shared_mutex lock;
    std::map<std::string, TextureLoader*> map;
};

Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

TextureLoader* findLoader(const std::string& key)
{
    Registry& r = registry();
    std::shared_lock<std::shared_mutex> guard(r.lock);
    const auto it = r.map.find(key);
    return it == r.map.end() ? nullptr : it->second;
}

// The first call fills the map; a call on another thread at the same time
// waits for that fill instead of seeing half of it.
std::once_flag standardLoadersRegistered;

std::string lowerAscii(const char* s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Resource lookup makes sure the built-in loaders exist, through its hook.
const bool hookInstalled = (setResourceLookupHook(registerStandardLoaders), true);

unsigned createTexture(unsigned target, unsigned wrap, bool mipmap, unsigned magFilter, const char* path)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    if (!uploadTextureFile(target, mipmap, path)) {
        glBindTexture(target, 0);
        glDeleteTextures(1, &name);
        return 0;
    }
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    return name;
}

}  // namespace

bool registerTextureLoader(const char* extension, TextureLoader* loader)
{
    (void)hookInstalled;
    if (!extension || std::strlen(extension) > maxExtensionLength)
        return false;
    std::string key = lowerAscii(extension);
    Registry& r = registry();
    std::unique_lock<std::shared_mutex> guard(r.lock);
    return r.map.emplace(std::move(key), loader).second;
}

void registerStandardLoaders()
{
    std::call_once(standardLoadersRegistered, [] {
        for (const StandardLoader& s : standardLoaders()) {
            // An extension bound earlier keeps its loader; the unused one goes.
            TextureLoader* loader = s.make();
            if (!registerTextureLoader(s.extension, loader))
                delete loader;
        }
    });
}

Texture* loadTextureImage(const char* path)
{
    registerStandardLoaders();
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot || std::strlen(dot) > maxExtensionLength)
        return nullptr;
    std::unique_ptr<DataBuffer> buffer(openResourceFile(path));
    if (!buffer || buffer->getLength() == 0) {
        postMessage(MessageKind::Error, "Cannot load \"%s\"\n", path);
        return nullptr;
    }
    Texture* result = nullptr;
    TextureLoader* loader = findLoader(lowerAscii(dot + 1));
    // The buffer is only deleted after the decode, so a decoder may keep its
    // bytes rather than copy them (DDS levels go to GL as they lie).
    buffer->allowTakingBytes();
    if (loader)
        result = loader->load(buffer.get());
    if (!result)
        postMessage(MessageKind::Error, "No loader for %s !!!\n", path);
    return result;
}

bool uploadTextureFile(unsigned target, bool mipmap, const char* path)
{
    std::unique_ptr<Texture> texture(loadTextureImage(path));
    if (!texture)
        return false;
    const char* refusal = texture->uploadRefusal();
    if (refusal)
        postRefusal("uploadTextureFile", path, "%s", refusal);
    const bool uploaded = !refusal && texture->upload(target, mipmap);
    // A face's filter is its cube map's: GL refuses a face target here.
    const bool face = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    glTexParameteri(face ? GL_TEXTURE_CUBE_MAP : target, GL_TEXTURE_MIN_FILTER,
                    mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    return uploaded;
}

unsigned createTexture2DFromFile(bool mipmap, const char* path)
{
    return createTexture(GL_TEXTURE_2D, GL_REPEAT, mipmap, GL_LINEAR, path);
}

unsigned createTexture1DFromFile(bool mipmap, const char* path)
{
    return createTexture(GL_TEXTURE_1D, GL_REPEAT, mipmap, GL_LINEAR, path);
}

unsigned createRectTextureFromFile(const char* path)
{
    return createTexture(GL_TEXTURE_RECTANGLE_ARB, GL_CLAMP, false, GL_NEAREST, path);
}

}  // namespace driftglow
