// JPEG glue: a memory source over the whole file (which supplies an
// end-of-image marker if the data runs out, as libjpeg's file source does),
// an error manager that jumps back instead of ending the process, and
// scanlines decoded straight into the texture rows, top scanline last.
// Four-component files (CMYK, and YCCK, which libjpeg turns into CMYK) are
// read as Adobe writes them, with inverted values, and converted to RGB:
// R = C x K / 255 on the stored values, and so on. Every file gives 3
// components. Refused, with libjpeg's reason: 12-bit and lossless files
// (libjpeg-turbo 2.1 decodes neither), other component counts, damaged
// headers; and sides over maxTextureDimension.
#include <driftglow/texture/loaders/jpeg_loader.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf back;
    // What a jump back must release; volatile, as it changes after setjmp.
    Texture* volatile texture = nullptr;
    const std::string* fileName = nullptr;
};

[[noreturn]] void jumpBack(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    errors->pub.format_message(cinfo, text);
    postRefusal("JpegLoader", *errors->fileName, "%s", text);
    std::longjmp(errors->back, 1);
}

// libjpeg's own lines (its warnings) go where the program says, not to stderr.
void outputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    postMessage(MessageKind::Library, "%s\n", text);
}

const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// The whole file was there from the start: running out means it was cut
// short, and the image ends where the data does.
boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = endOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long n)
{
    if (n <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (static_cast<size_t>(n) > src->bytes_in_buffer) {
        n -= static_cast<long>(src->bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
}

// The decompression, apart from the objects that need destructors: after a
// jump back only the plain pointers here are trusted.
Texture* decode(jpeg_decompress_struct& cinfo, jpeg_source_mgr& source, const DataBuffer& buffer, ErrorManager& errors)
{
    jpeg_create_decompress(&cinfo);
    source.init_source = initSource;
    source.fill_input_buffer = fillInputBuffer;
    source.skip_input_data = skipInputData;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = termSource;
    source.next_input_byte = buffer.getPtr(0);
    source.bytes_in_buffer = static_cast<size_t>(buffer.getLength());
    cinfo.src = &source;
    // Markers before the frame header are all libjpeg holds until then.
    cinfo.mem->max_memory_to_use = static_cast<long>(decoderMemoryAllowance);

    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.jpeg_color_space != JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    const size_t textureBytes = textureByteSize(width, height, 3);
    if (textureBytes == 0) {
        postRefusal("JpegLoader", *errors.fileName, "side %u over %d", std::max(cinfo.output_width, cinfo.output_height),
                    maxTextureDimension);
        return nullptr;
    }
    if (!withinImagePixelBudget("JpegLoader", *errors.fileName, width, height))
        return nullptr;
    // A progressive file keeps every coefficient of the image (about twice
    // the texture, more with odd sampling factors); past this libjpeg needs
    // a backing store it does not have and fails cleanly.
    cinfo.mem->max_memory_to_use = static_cast<long>(decoderMemoryBudget(textureBytes));
    jpeg_start_decompress(&cinfo);
    // Every scanline is written (a short stream ends in a fake end marker).
    // No exception may pass the setjmp in load: it would skip the clean-up.
    Texture* texture = new (std::nothrow) Texture(width, height, 3, Texture::Init::Uncleared);
    errors.texture = texture;
    if (!texture || !texture->getData()) {
        postRefusal("JpegLoader", *errors.fileName, "no memory for a %dx%d texture", width, height);
        return nullptr;
    }

    const bool grey = cinfo.output_components == 1;
    JSAMPARRAY sampleRow = grey || cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                                    cinfo.output_width * cinfo.output_components, 1)
                                        : nullptr;
    while (cmyk && cinfo.output_scanline < cinfo.output_height) {
        unsigned char* out = texture->rowPtr(height - 1 - static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, sampleRow, 1);
        const JSAMPLE* in = sampleRow[0];
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = static_cast<unsigned char>((in[0] * in[3] + 127) / 255);
            out[1] = static_cast<unsigned char>((in[1] * in[3] + 127) / 255);
            out[2] = static_cast<unsigned char>((in[2] * in[3] + 127) / 255);
        }
    }
    if (!grey && !cmyk) {
        // RGB scanlines are texture rows already. Offering every row left at
        // once lets the library write a whole row group (two rows of 4:2:0)
        // straight into place instead of through its own spare row.
        const size_t rowsSize = sizeof(JSAMPROW) * static_cast<size_t>(height);
        auto rows = static_cast<JSAMPARRAY>(
            (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, rowsSize));
        for (int i = 0; i < height; ++i)
            rows[i] = texture->rowPtr(height - 1 - i);
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    }
    while (grey && cinfo.output_scanline < cinfo.output_height) {
        unsigned char* out = texture->rowPtr(height - 1 - static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, sampleRow, 1);
        for (int x = 0; x < width; ++x, out += 3)
            out[0] = out[1] = out[2] = sampleRow[0][x];
    }
    jpeg_finish_decompress(&cinfo);
    errors.texture = nullptr;
    return texture;
}

}  // namespace

Texture* JpegLoader::load(DataBuffer* buffer)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_source_mgr source;
    std::memset(&source, 0, sizeof source);
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpBack;
    errors.pub.output_message = outputMessage;
    errors.fileName = &buffer->getFileName();
    Texture* volatile result = nullptr;
    if (setjmp(errors.back) == 0)
        result = decode(cinfo, source, *buffer, errors);
    delete errors.texture;
    jpeg_destroy_decompress(&cinfo);
    return result;
}

}  // namespace driftglow
