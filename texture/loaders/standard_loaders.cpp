/*
 * Ties lower-case file extensions to functions that each build a new loader on the heap, which
 * nothing here keeps or frees.
 */
#include "texture/loaders/standard_loaders.h"

#include "texture/loaders/bmp_loader.h"
#include "texture/loaders/dds_loader.h"
#include "texture/loaders/jpeg_loader.h"
#include "texture/loaders/png_loader.h"
#include "texture/loaders/tga_loader.h"

namespace {

template <typename Loader>
TextureLoader* make()
{
    return new Loader;
}

}  // namespace

const std::vector<StandardLoader>& standardLoaders()
{
    // Built once, on the first call; jpg and jpeg share one loader type.
    static const std::vector<StandardLoader> loaders = {
        {"bmp", make<BmpLoader>},
        {"dds", make<DdsLoader>},
        {"jpg", make<JpegLoader>},
        {"jpeg", make<JpegLoader>},
        {"png", make<PngLoader>},
        {"tga", make<TgaLoader>},
    };
    return loaders;
}
