#include <driftglow/texture/loader_registry.h>
#include <driftglow/core/messages.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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

// Loaders are never deleted, and the map stays reachable until exit with them.
std::map<std::string, TextureLoader*>& registry()
{
    static auto* map = new std::map<std::string, TextureLoader*>;
    return *map;
}

bool registered = false;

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
    return registry().emplace(lowerAscii(extension), loader).second;
}

void registerStandardLoaders()
{
    if (registered)
        return;
    for (const StandardLoader& s : standardLoaders()) {
        // An extension bound earlier keeps its loader; the unused one goes.
        TextureLoader* loader = s.make();
        if (!registerTextureLoader(s.extension, loader))
            delete loader;
    }
    registered = true;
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
    const auto it = registry().find(lowerAscii(dot + 1));
    // The buffer is only deleted after the decode, so a decoder may keep its
    // bytes rather than copy them (DDS levels go to GL as they lie).
    buffer->allowTakingBytes();
    if (it != registry().end())
        result = it->second->load(buffer.get());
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
