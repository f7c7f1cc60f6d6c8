#include <driftglow/texture/loader_registry.h>
#include <driftglow/core/internal/load_scope.h>
#include <driftglow/core/messages.h>

#include <GL/glu.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/internal/core_profile.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/texture/internal/mip_chain.h>
#include <driftglow/texture/internal/standard_loaders.h>
#include <driftglow/texture/internal/texture_creation.h>
#include <driftglow/texture/layered_texture.h>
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

}  // namespace

bool registerTextureLoader(const char* extension, TextureLoader* loader)
try {
    (void)hookInstalled;
    if (!extension || std::strlen(extension) > maxExtensionLength)
        return false;
    std::string key = lowerAscii(extension);
    Registry& r = registry();
    std::unique_lock<std::shared_mutex> guard(r.lock);
    return r.map.emplace(std::move(key), loader).second;
} catch (const std::bad_alloc&) {
    return false;
}

namespace {

// Out of memory, the fill stops and the next call tries again (call_once
// runs it anew after an exception); what was bound stays bound. False then.
bool bindStandardLoaders()
try {
    std::call_once(standardLoadersRegistered, [] {
        for (const StandardLoader& s : standardLoaders()) {
            // An extension bound earlier keeps its loader; the unused one goes.
            std::unique_ptr<TextureLoader> loader(s.make());
            if (registerTextureLoader(s.extension, loader.get()))
                loader.release();
            else if (!findLoader(lowerAscii(s.extension)))
                throw std::bad_alloc();
        }
    });
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

// A loader is the program's code: what it throws is its refusal, turned
// into a result here, where its call returns. Null then, as for a loader
// that decoded nothing; out of memory goes on to the caller's own policy.
template <class Result, class Call>
Result* runLoader(Call call, const char* path)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        postRefusal("loadTextureImage", path, "the loader threw: %s", e.what());
    } catch (...) {
        postRefusal("loadTextureImage", path, "the loader threw");
    }
    return nullptr;
}

}  // namespace

void registerStandardLoaders() { bindStandardLoaders(); }

namespace {

// The file's bytes handed to the loader of its extension, decoding with
// decode(loader, buffer); the texts of a missing file and of a file nothing
// decodes. Ends the scope, which names the file in every refusal on the
// way. Out of memory anywhere, the image is not had: null, as for a
// refusal.
template <class Result, class Decode>
Result* decodeIn(LoadScope& scope, const char* path, Decode decode)
try {
    registerStandardLoaders();
    if (!path) {
        scope.finish(LoadStatus::InvalidRequest);
        return nullptr;
    }
    const char* dot = std::strrchr(path, '.');
    if (!dot || std::strlen(dot) > maxExtensionLength) {
        scope.finish(LoadStatus::NoLoader);
        return nullptr;
    }
    std::unique_ptr<DataBuffer> buffer(openResourceFile(path));
    if (!buffer || buffer->getLength() == 0) {
        postMessage(MessageKind::Error, "Cannot load \"%s\"\n", path);
        // A lookup that failed has said why (its status is the mark).
        scope.finish(buffer ? LoadStatus::Unreadable : LoadStatus::NotFound);
        return nullptr;
    }
    Result* result = nullptr;
    // The binding is tried again here (and by the lookup): still without
    // the built-in loaders, a file that has one would be told it has none.
    if (!bindStandardLoaders())
        throw std::bad_alloc();
    TextureLoader* loader = findLoader(lowerAscii(dot + 1));
    // The buffer is only deleted after the decode, so a decoder may keep its
    // bytes rather than copy them (DDS levels go to GL as they lie).
    buffer->allowTakingBytes();
    if (loader)
        result = runLoader<Result>([&] { return decode(*loader, buffer.get()); }, path);
    if (!result)
        postMessage(MessageKind::Error, "No loader for %s !!!\n", path);
    scope.finish(result ? LoadStatus::Loaded : loader ? LoadStatus::Refused : LoadStatus::NoLoader);
    return result;
} catch (const std::bad_alloc&) {
    postRefusal("loadTextureImage", path, "out of memory");
    scope.finish(LoadStatus::OutOfMemory);
    return nullptr;
}

template <class Result, class Decode>
Result* decodeWith(const char* path, Decode decode)
{
    LoadScope scope(LoadScope::Kind::File, path);
    return decodeIn<Result>(scope, path, decode);
}

// forUpload: the texture goes to GL and nowhere else, so the loader may
// choose a layout only the upload understands.
Texture* decodeFile(const char* path, bool forUpload)
{
    return decodeWith<Texture>(path, [forUpload](TextureLoader& loader, DataBuffer* buffer) {
        return forUpload ? loader.loadForUpload(buffer) : loader.load(buffer);
    });
}

}  // namespace

LayeredTexture* decodeLayered(const char* path)
{
    return decodeWith<LayeredTexture>(
        path, [](TextureLoader& loader, DataBuffer* buffer) { return loader.loadLayered(buffer); });
}

Texture* loadTextureImage(const char* path)
{
    return decodeFile(path, false);
}

Texture* decodeForUpload(const char* path)
{
    return decodeFile(path, true);
}

bool textureCreationFor(unsigned target, bool mipmap, TextureCreation& out)
{
    switch (target) {
    case GL_TEXTURE_2D:
    case GL_TEXTURE_1D:
        out = {target, GL_REPEAT, GL_LINEAR, mipmap};
        return true;
    case GL_TEXTURE_RECTANGLE_ARB:
        out = {target, GL_CLAMP, GL_NEAREST, false};
        return true;
    default:
        return false;
    }
}

unsigned createTexture(const TextureCreation& c, const char* path,
                       const std::function<std::unique_ptr<Texture>()>& decode, const MipChain* chain,
                       std::unique_ptr<Texture>* keep)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(c.target, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(c.target, GL_TEXTURE_WRAP_S, dgl::wrapForContext(static_cast<GLint>(c.wrap)));
    glTexParameteri(c.target, GL_TEXTURE_WRAP_T, dgl::wrapForContext(static_cast<GLint>(c.wrap)));
    std::unique_ptr<Texture> texture = decode();
    const bool uploaded = texture && uploadDecoded(c.target, c.mipmap, *texture, path, chain);
    if (keep)
        *keep = std::move(texture);
    if (!uploaded) {
        glBindTexture(c.target, 0);
        glDeleteTextures(1, &name);
        return 0;
    }
    glTexParameteri(c.target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(c.magFilter));
    return name;
}

bool uploadDecoded(unsigned target, bool mipmap, Texture& texture, const char* path, const MipChain* chain)
{
    const char* refusal = texture.uploadRefusal(mipmap);
    if (refusal) {
        markLoadStatus(LoadStatus::UploadRefused);
        postRefusal("uploadTextureFile", path, "%s", refusal);
    }
    bool uploaded = false;
    if (!refusal && mipmap && chain && !chain->levels.empty()) {
        const unsigned error = uploadMipChain(target, texture, *chain);
        uploaded = error == GL_NO_ERROR;
        if (!uploaded)
            postRefusal("uploadTextureFile", path, "glTexImage2D: %s",
                        reinterpret_cast<const char*>(gluErrorString(error)));
    } else if (!refusal) {
        uploaded = texture.upload(target, mipmap);
        if (!uploaded && texture.failedUploadCall())
            postRefusal("uploadTextureFile", path, "%s: %s", texture.failedUploadCall(),
                        texture.failedUploadReason());
    }
    // A face's filter is its cube map's: GL refuses a face target here.
    const bool face = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    glTexParameteri(face ? GL_TEXTURE_CUBE_MAP : target, GL_TEXTURE_MIN_FILTER,
                    mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    if (!uploaded)
        markLoadStatus(LoadStatus::UploadRefused);
    return uploaded;
}

bool uploadTextureFile(unsigned target, bool mipmap, const char* path)
{
    LoadScope scope(LoadScope::Kind::File, path);
    std::unique_ptr<Texture> texture(decodeForUpload(path));
    const bool uploaded = texture && uploadDecoded(target, mipmap, *texture, path);
    scope.finish(uploaded ? LoadStatus::Loaded : texture ? LoadStatus::UploadRefused : LoadStatus::Refused);
    return uploaded;
}

namespace {

unsigned createFromFile(unsigned target, bool mipmap, const char* path)
{
    LoadScope scope(LoadScope::Kind::File, path);
    TextureCreation c{};
    textureCreationFor(target, mipmap, c);
    const unsigned name =
        createTexture(c, path, [path] { return std::unique_ptr<Texture>(decodeForUpload(path)); });
    scope.finish(name ? LoadStatus::Loaded : LoadStatus::Refused, name);
    return name;
}

}  // namespace

unsigned createTexture2DFromFile(bool mipmap, const char* path)
{
    return createFromFile(GL_TEXTURE_2D, mipmap, path);
}

unsigned createTexture1DFromFile(bool mipmap, const char* path)
{
    return createFromFile(GL_TEXTURE_1D, mipmap, path);
}

unsigned createRectTextureFromFile(const char* path) { return createFromFile(GL_TEXTURE_RECTANGLE_ARB, false, path); }

unsigned createLayeredTextureFromFile(bool mipmap, const char* path, unsigned* target)
{
    std::unique_ptr<LayeredTexture> texture(decodeLayered(path));
    return createLayeredTexture(mipmap, path, texture.get(), target);
}

unsigned createLayeredTexture(bool mipmap, const char* path, LayeredTexture* texture, unsigned* target)
{
    if (target)
        *target = 0;
    if (!texture)
        return 0;
    const GLenum kind = texture->getTarget();
    if (const char* why = texture->uploadRefusal(mipmap)) {
        postRefusal("createLayeredTextureFromFile", path, "%s", why);
        return 0;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(kind, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Cube-map arrays clamp as cube maps do; arrays and volumes repeat as 2D
    // textures do.
    const GLint wrap = kind == GL_TEXTURE_CUBE_MAP_ARRAY ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(kind, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(kind, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(kind, GL_TEXTURE_WRAP_R, wrap);
    texture->upload(mipmap);
    glTexParameteri(kind, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(kind, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (target)
        *target = kind;
    return name;
}

}  // namespace driftglow
