/*
 * Pairs each built-in file extension with a function that makes its loader, so the registry can
 * bind them all in a single walk of the list. The extensions are lower case, as the registry's
 * look-up keys are. Two extensions may name the same class, as jpg and jpeg do, yet each entry
 * makes an object of its own.
 */
#include <driftglow/texture/internal/standard_loaders.h>

#include <driftglow/texture/loaders/bmp_loader.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include <driftglow/texture/loaders/hdr_loader.h>
#include <driftglow/texture/loaders/jpeg_loader.h>
#include <driftglow/texture/loaders/ktx2_loader.h>
#include <driftglow/texture/loaders/ktx_loader.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/loaders/tga_loader.h>

namespace driftglow {

namespace {

template <typename Loader>
TextureLoader* make()
{
    return new Loader;
}

}  // namespace

const std::vector<StandardLoader>& standardLoaders()
{
    // Built on the first call, once even when threads race to it, so the reference handed out
    // stays good.
    static const std::vector<StandardLoader> loaders = {
        {"bmp", make<BmpLoader>},
        {"dds", make<DdsLoader>},
        {"hdr", make<HdrLoader>},
        {"jpg", make<JpegLoader>},
        {"jpeg", make<JpegLoader>},
        {"ktx", make<KtxLoader>},
        {"ktx2", make<Ktx2Loader>},
        {"pic", make<HdrLoader>},
        {"png", make<PngLoader>},
        {"tga", make<TgaLoader>},
    };
    return loaders;
}

}  // namespace driftglow
