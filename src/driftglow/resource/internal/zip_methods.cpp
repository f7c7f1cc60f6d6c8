#include <driftglow/resource/internal/zip_methods.h>

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/resource/zip_file_system.h>

namespace driftglow {

namespace {

std::atomic<uint32_t> expansionRatio{defaultZipExpansionRatio};

// One of each decoder per thread, made at its first use and freed when the
// thread ends: a lookup never waits for another thread's decoder.
struct ThreadDecoders {
    libdeflate_decompressor* deflate = nullptr;
    ZSTD_DCtx* zstd = nullptr;

    ~ThreadDecoders()
    {
        if (deflate)
            libdeflate_free_decompressor(deflate);
        if (zstd)
            ZSTD_freeDCtx(zstd);
    }
};

ThreadDecoders& decoders()
{
    thread_local ThreadDecoders d;
    return d;
}

const char* inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    ThreadDecoders& d = decoders();
    if (!d.deflate && !(d.deflate = libdeflate_alloc_decompressor()))
        return "out of memory";
    // The whole stream in one call; bytes after its end are not looked at.
    return libdeflate_deflate_decompress(d.deflate, in, inSize, out, outSize, nullptr) == LIBDEFLATE_SUCCESS
               ? nullptr
               : "deflate data damaged or not of the declared size";
}

const char* bunzip(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    if (inSize > UINT_MAX || outSize > UINT_MAX)
        return "member too large";
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return "out of memory";
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s.avail_in = static_cast<unsigned>(inSize);
    s.next_out = reinterpret_cast<char*>(out);
    s.avail_out = static_cast<unsigned>(outSize);
    int r;
    do
        r = BZ2_bzDecompress(&s);
    while (r == BZ_OK && s.avail_in > 0 && s.avail_out > 0);
    // A stream longer than the block stops with the block full and the
    // stream unfinished.
    const bool ok = r == BZ_STREAM_END && s.avail_out == 0;
    BZ2_bzDecompressEnd(&s);
    if (r == BZ_MEM_ERROR)
        return "out of memory";
    return ok ? nullptr : "bzip2 data damaged or not of the declared size";
}

const char* runLzma(lzma_stream& s, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    s.next_in = in;
    s.avail_in = inSize;
    s.next_out = out;
    s.avail_out = outSize;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // The decoder stops with the block full before it has seen whether the
    // stream ends there; one more call with no room tells.
    if (r == LZMA_OK && s.avail_out == 0)
        r = lzma_code(&s, LZMA_FINISH);
    const bool ok = r == LZMA_STREAM_END && s.avail_out == 0;
    lzma_end(&s);
    if (ok)
        return nullptr;
    if (r == LZMA_MEM_ERROR)
        return "out of memory";
    return r == LZMA_MEMLIMIT_ERROR ? "decoder would need more memory than allowed"
                                    : "LZMA data damaged or not of the declared size";
}

// ZIP's LZMA header: version of the writer's SDK (2 bytes), size of the
// properties (2 bytes, 5), then LZMA's properties byte (lc, lp, pb) and
// dictionary size.
const char* unlzma(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    if (inSize < 9 || readLe16(in + 2) != 5)
        return "LZMA header damaged";
    unsigned props = in[4];
    if (props >= 9 * 5 * 5)
        return "LZMA properties out of range";
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 0))
        return "LZMA properties out of range";
    options.lc = props % 9;
    props /= 9;
    options.lp = props % 5;
    options.pb = props / 5;
    // A dictionary larger than the member is never reached back into.
    const uint64_t dict = readLe32(in + 5);
    options.dict_size = static_cast<uint32_t>(
        std::min<uint64_t>(dict, std::max<uint64_t>(outSize, LZMA_DICT_SIZE_MIN)));
    if (options.dict_size < LZMA_DICT_SIZE_MIN)
        options.dict_size = LZMA_DICT_SIZE_MIN;
    // The size is known, so the end marker may follow it or not (writers
    // say which in general-purpose bit 1); either is taken, nowhere else.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<uint32_t>(outSize);
    options.ext_size_high = static_cast<uint32_t>(uint64_t{outSize} >> 32);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    const lzma_ret started = lzma_raw_decoder(&s, filters);
    if (started != LZMA_OK) {
        lzma_end(&s);
        return started == LZMA_MEM_ERROR ? "out of memory" : "LZMA properties not supported";
    }
    return runLzma(s, in + 9, inSize - 9, out, outSize);
}

// Streams may follow each other (xz's own output of several files, or of
// a parallel compressor), with stream padding between them, as xz and
// 7-Zip read them.
const char* unxz(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, xzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
        lzma_end(&s);
        return "out of memory";
    }
    return runLzma(s, in, inSize, out, outSize);
}

// Frame by frame until the block is full; frames follow each other (and
// skippable frames carry no data). Bytes after the frame that fills the
// block are not looked at, as 7-Zip does and as for deflate: the CRC-32
// still judges the result.
const char* unzstd(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    ThreadDecoders& d = decoders();
    if (!d.zstd && !(d.zstd = ZSTD_createDCtx()))
        return "out of memory";
    size_t done = 0;
    bool started = false;
    while (done < outSize || !started) {
        started = true;
        const size_t frame = ZSTD_findFrameCompressedSize(in, inSize);
        // Decoding into one flat block needs no window of its own.
        const size_t n = ZSTD_isError(frame) ? frame : ZSTD_decompressDCtx(d.zstd, out + done, outSize - done, in, frame);
        if (ZSTD_isError(n)) {
            ZSTD_DCtx_reset(d.zstd, ZSTD_reset_session_and_parameters);
            return "Zstandard data damaged or not of the declared size";
        }
        done += n;
        in += frame;
        inSize -= frame;
        if (done < outSize && inSize == 0)
            return "Zstandard data shorter than the declared size";
    }
    return nullptr;
}

}  // namespace

const char* zipMethodRefusal(uint16_t method)
{
    switch (method) {
    case 0:
    case 8:
    case 12:
    case 14:
    case 93:
    case 95:
        return nullptr;
    case 1:
        return "method 1 (Shrink)";
    case 2:
    case 3:
    case 4:
    case 5:
        return "method 2-5 (Reduce)";
    case 6:
        return "method 6 (Implode)";
    case 9:
        return "method 9 (Deflate64)";
    case 10:
        return "method 10 (PKWARE Implode)";
    case 96:
        return "method 96 (JPEG variant)";
    case 97:
        return "method 97 (WavPack)";
    case 98:
        return "method 98 (PPMd)";
    case 99:
        return "method 99 (AES encryption)";
    default:
        return "an unknown method";
    }
}

bool zipExpansionAllowed(uint16_t method, uint64_t compressed, uint64_t uncompressed)
{
    if (method == 0)
        return true;
    if (method == 8)
        return compressed >= (uncompressed + zipDeflateMaxRatio - 1) / zipDeflateMaxRatio;
    uint64_t reach;
    if (!checkedMul(compressed, expansionRatio.load(std::memory_order_relaxed), reach) ||
        !checkedAdd(reach, zipExpansionAllowance, reach))
        return true;
    return uncompressed <= reach;
}

void setZipExpansionRatio(uint32_t ratio) { expansionRatio.store(std::max<uint32_t>(ratio, 1), std::memory_order_relaxed); }

uint32_t zipExpansionRatio() { return expansionRatio.load(std::memory_order_relaxed); }

const char* decodeZipMember(uint16_t method, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
{
    switch (method) {
    case 0:
        if (inSize != outSize)
            return "stored sizes disagree";
        std::memcpy(out, in, outSize);
        return nullptr;
    case 8:
        return inflate(in, inSize, out, outSize);
    case 12:
        return bunzip(in, inSize, out, outSize);
    case 14:
        return unlzma(in, inSize, out, outSize);
    case 93:
        return unzstd(in, inSize, out, outSize);
    case 95:
        return unxz(in, inSize, out, outSize);
    default:
        return zipMethodRefusal(method);
    }
}

}  // namespace driftglow
