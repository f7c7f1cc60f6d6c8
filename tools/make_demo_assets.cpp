// Writes the demo's images, the same bytes on every run:
//   make_demo_assets TEXTURES_DIR RUN_DIR
// TEXTURES_DIR gets oak.bmp (the blocks), block.bmp (the room's stone) and
// Oxidated.jpg (the teapot); RUN_DIR gets maskSmoke.bmp, a 32-bit smoke
// puff whose alpha is the particle's opacity. The tiling textures wrap
// seamlessly, since the scene repeats them once per world unit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

struct Rgba {
    float r, g, b, a;
};

struct Image {
    int width, height;
    std::vector<Rgba> pixels;  // top row first
    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Integer hash of a lattice point, the only source of randomness.
float hash(int x, int y, int seed)
{
    // The arithmetic is unsigned, so overflow wraps in a defined way and the same point and seed
    // give the same value on every run.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 24 bits fit a float exactly; dividing by their largest value gives a range of 0 to 1
    // with both ends included.
    return static_cast<float>(h & 0xFFFFFF) / 16777215.0f;
}

float smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise on a lattice of `period` cells that wraps, so it tiles.
float noise(float x, float y, int period, int seed)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = smooth(x - x0), fy = smooth(y - y0);
    // C++ remainders keep the sign of the dividend, so the period is added and the remainder taken
    // again: with period 4, -1 becomes 3. Cell 4 maps to 0, which joins the last cell to the
    // first.
    const auto h = [&](int i, int j) { return hash(((i % period) + period) % period, ((j % period) + period) % period, seed); };
    const float a = h(x0, y0) + (h(x0 + 1, y0) - h(x0, y0)) * fx;
    const float b = h(x0, y0 + 1) + (h(x0 + 1, y0 + 1) - h(x0, y0 + 1)) * fx;
    return a + (b - a) * fy;
}

// Fractal sum of octaves over [0, 1) texture coordinates, tiling.
float fbm(float u, float v, int basePeriod, int octaves, int seed)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    int period = basePeriod;
    // The period doubles together with the frequency, so each octave still spans whole periods
    // between u = 0 and u = 1. The seed changes per octave to keep their patterns from lining up.
    for (int i = 0; i < octaves; ++i, period *= 2, amplitude *= 0.5f) {
        sum += amplitude * noise(u * period, v * period, period, seed + i * 17);
        norm += amplitude;
    }
    // Dividing by the summed amplitudes (0.875 for three octaves) keeps the result within 0 to 1
    // whatever the octave count.
    return sum / norm;
}

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
float mix(float a, float b, float t) { return a + (b - a) * t; }
Rgba mix(const Rgba& a, const Rgba& b, float t)
{
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}

uint8_t byte(float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); }

Image oak(int size)
{
    Image img(size, size);
    const Rgba light{0.78f, 0.58f, 0.36f, 1}, dark{0.50f, 0.32f, 0.16f, 1};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
            // Growth rings cut lengthwise: stripes along u whose spacing
            // wanders a little, with a few knotted bends.
            const float warp = (fbm(u, v, 1, 3, 11) - 0.5f) * 0.12f + 0.015f * std::sin(u * 2 * static_cast<float>(M_PI));
            const float ring = std::fmod((v + warp) * 9.0f + fbm(u, v, 2, 2, 13) * 0.8f, 1.0f);
            // The sixth power keeps the band narrow: a ring value of 0.05 gives about 0.53, while
            // 0.25 gives only about 0.016.
            const float late = std::pow(std::fabs(ring * 2 - 1), 6.0f);  // thin dark latewood bands
            // Fibres: fine streaks far longer than wide.
            const float fibres = noise(u * 4, v * 160, 4, 23) * 0.55f + noise(u * 8, v * 320, 8, 29) * 0.45f;
            const float pores = noise(u * 16, v * 256, 16, 31) > 0.78f ? 0.18f : 0;
            // The weighted parts can add up to less than 0 or more than 1, hence the clamp before
            // blending from light to dark.
            const float t = clamp01(late * 0.7f + (fibres - 0.5f) * 0.45f + pores + fbm(u, v, 4, 3, 37) * 0.25f);
            img.at(x, y) = mix(light, dark, t);
        }
    return img;
}

Image stone(int size)
{
    Image img(size, size);
    // The row count must be even: the last course is then shifted and the first is not, so the
    // alternation carries on across the vertical wrap.
    const int rows = 4, columns = 2;
    const float mortar = 0.035f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
            const int row = static_cast<int>(v * rows);
            // Every other course is shifted by half a block.
            float bu = u * columns + (row % 2 ? 0.5f : 0.0f);
            // The remainder gives both halves of a block cut by the right-hand edge the same
            // column, and so the same tint. In a shifted row, u = 0.75 gives bu = 2, which is
            // column 0 again, as at u = 0.
            const int column = static_cast<int>(std::floor(bu)) % columns;
            bu -= std::floor(bu);
            const float bv = v * rows - row;
            // Distance to the nearest block edge, in texture units rather than block units.
            // Dividing by the column and row counts makes joints equally wide in both directions,
            // though blocks are 0.5 by 0.25.
            const float edge = std::fmin(std::fmin(bu, 1 - bu) / columns, std::fmin(bv, 1 - bv) / rows);
            const float tint = hash(column, row, 5);
            const Rgba base{0.55f + 0.10f * tint, 0.52f + 0.07f * tint, 0.47f + 0.03f * tint, 1};
            const float rough = fbm(u, v, 8, 5, 41);
            Rgba c = mix(base, {0.30f, 0.28f, 0.26f, 1}, rough * 0.55f);
            // Bevel the block edges and sink the mortar joints.
            const float bevel = clamp01(edge / 0.02f);
            c = mix({0.22f, 0.21f, 0.20f, 1}, c, 0.35f + 0.65f * bevel);
            // Half the mortar width is tested because each of the two blocks beside a joint
            // supplies one half. This comes after the bevel so that the joint colour covers most
            // of its darkening.
            if (edge < mortar * 0.5f)
                c = mix({0.40f, 0.38f, 0.35f, 1}, c, 0.2f * fbm(u, v, 16, 2, 43));
            img.at(x, y) = c;
        }
    return img;
}

Image oxidised(int size)
{
    Image img(size, size);
    const Rgba bronze{0.60f, 0.38f, 0.20f, 1}, verdigris{0.30f, 0.62f, 0.52f, 1}, pit{0.18f, 0.15f, 0.12f, 1};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
            const float patches = fbm(u, v, 3, 5, 61);
            // Stretches a narrow band of the noise into a full transition: 0.42 or less is bare
            // bronze, 0.5 is halfway and 0.58 or more is all verdigris.
            const float t = clamp01((patches - 0.42f) / 0.16f);
            Rgba c = mix(bronze, verdigris, smooth(t));
            const float streak = fbm(u * 2, v * 0.5f, 4, 3, 67);
            // The factor (1 - t) fades this tint out as verdigris takes over.
            c = mix(c, {0.75f, 0.55f, 0.35f, 1}, 0.25f * clamp01(streak - 0.55f) * 4 * (1 - t));
            if (noise(u * 48, v * 48, 48, 71) > 0.9f)
                c = mix(c, pit, 0.6f);
            img.at(x, y) = c;
        }
    return img;
}

Image smoke(int size)
{
    Image img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Sampling at pixel centres makes the distance field symmetric about the middle of the
            // image.
            const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
            const float dx = u - 0.5f, dy = v - 0.5f;
            const float r = std::sqrt(dx * dx + dy * dy) * 2;  // 0 at the centre, 1 at the edge
            const float billow = fbm(u, v, 3, 5, 83);
            // The noise moves the outline by up to 0.45 either way. At the centre 1.4 - 0.45 still
            // leaves 0.95, while in the corners, where r nears 1.41, the result is always clamped
            // to 0.
            const float puff = clamp01((1 - r) * 1.4f - (billow - 0.5f) * 0.9f);
            const float alpha = std::pow(smooth(puff), 1.3f) * 0.9f;
            const float shade = 0.78f + 0.22f * fbm(u, v, 4, 4, 89);
            img.at(x, y) = {shade, shade, shade * 0.98f + 0.02f, alpha};
        }
    return img;
}

// Appends the low byte first, the order BMP needs, regardless of the machine's own byte order.
void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// An uncompressed bottom-up BMP with a 40-byte info header.
bool writeBmp(const std::string& path, Image& img, bool alpha)
{
    const int bytesPerPixel = alpha ? 4 : 3;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
    // The file size, the image size and the row padding below must all use this same stride.
    const size_t stride = (static_cast<size_t>(img.width) * bytesPerPixel + 3) & ~size_t{3};
    std::string s = "BM";
    put32(s, static_cast<uint32_t>(54 + stride * img.height));
    put32(s, 0);
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    put32(s, 54);
    put32(s, 40);
    put32(s, static_cast<uint32_t>(img.width));
    put32(s, static_cast<uint32_t>(img.height));
    put16(s, 1);
    put16(s, static_cast<uint32_t>(bytesPerPixel * 8));
    put32(s, 0);
    put32(s, static_cast<uint32_t>(stride * img.height));
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    // A positive height in the header means bottom row first, whereas Image keeps the top row
    // first, so the rows are walked backwards.
    for (int y = img.height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < img.width; ++x) {
            const Rgba& p = img.at(x, y);
            row += static_cast<char>(byte(p.b));
            row += static_cast<char>(byte(p.g));
            row += static_cast<char>(byte(p.r));
            if (alpha)
                row += static_cast<char>(byte(p.a));
        }
        row.resize(stride, '\0');
        s += row;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    return static_cast<bool>(out);
}

bool writeJpeg(const std::string& path, Image& img, int quality)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before the compressor is created, since creation can
    // already report errors. The standard one ends the process on a fatal error, so false is
    // returned here only when opening or closing the file fails.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // afterwards because this call would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(img.width) * 3);
    // jpeg_write_scanlines advances next_scanline, which both picks the source row and ends the
    // loop.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < img.width; ++x) {
            const Rgba& p = img.at(x, static_cast<int>(c.next_scanline));
            row[3 * x] = byte(p.r);
            row[3 * x + 1] = byte(p.g);
            row[3 * x + 2] = byte(p.b);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Destroying the compressor does not close the file; closing it also flushes buffered data, so
    // its result counts as part of the write.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo_assets TEXTURES_DIR RUN_DIR\n");
        return 2;
    }
    const std::string textures = argv[1], run = argv[2];
    Image oakImage = oak(256), stoneImage = stone(256), metal = oxidised(256), puff = smoke(128);
    // The first failure skips the remaining writes, but images already written stay. Both
    // directories must exist, as opening a file does not create them.
    const bool ok = writeBmp(textures + "/oak.bmp", oakImage, false) &&
                    writeBmp(textures + "/block.bmp", stoneImage, false) &&
                    writeJpeg(textures + "/Oxidated.jpg", metal, 90) && writeBmp(run + "/maskSmoke.bmp", puff, true);
    if (!ok) {
        std::fprintf(stderr, "make_demo_assets: cannot write the images\n");
        return 1;
    }
    return 0;
}
