// A thumbnail of an image, made where there is no display: a headless EGL
// context, the image loaded through the framework with mipmaps, drawn by a
// GLSL program into a render target of the thumbnail's size, and saved.
//
//   headless_thumbnail IN OUT.png [SIDE]
//
// The thumbnail keeps the image's proportions inside SIDE x SIDE pixels
// (128 unless given). OUT ending in .png gives a PNG, any other name a TGA.
// It prints "OUT: WIDTHxHEIGHT" and ends with status 0 when every step
// worked. The same code runs in a core profile: the program and the one
// triangle need nothing a core context lacks.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/headless_context.h>
#include <driftglow/gl/render_target.h>
#include <driftglow/gl/shader_program.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/screenshot.h>

using namespace driftglow;

namespace {

// One triangle over the whole target; BMP, TGA, JPEG and PNG textures keep
// the image's bottom row at t = 0, so the picture stands upright.
const char vertexShader[] = "#version 330 core\n"
                            "out vec2 uv;\n"
                            "void main() {\n"
                            "    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                            "    uv = (p + 1.0) * 0.5;\n"
                            "    gl_Position = vec4(p, 0.0, 1.0);\n"
                            "}\n";
const char fragmentShader[] = "#version 330 core\n"
                              "uniform sampler2D image;\n"
                              "in vec2 uv;\n"
                              "out vec4 colour;\n"
                              "void main() { colour = vec4(texture(image, uv).rgb, 1.0); }\n";

// A buffer of its own (DataBuffer adopts a malloc block) holding the text.
DataBuffer* sourceBuffer(const char* text)
{
    const size_t length = std::strlen(text);
    void* block = std::malloc(length);
    if (!block)
        return nullptr;
    std::memcpy(block, text, length);
    return new DataBuffer(block, static_cast<int>(length));
}

int fail(const char* why)
{
    std::fprintf(stderr, "headless_thumbnail: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "Usage: headless_thumbnail IN OUT.png [SIDE]\n");
        return 2;
    }
    const int side = argc == 4 ? std::atoi(argv[3]) : 128;
    if (side < 1 || side > 4096)
        return fail("SIDE is a number of pixels from 1 to 4096");

    HeadlessContext context(HeadlessContext::Profile::Compatibility, 1, 1);
    if (!context.isOk())
        return fail(context.refusal());

    // Mipmaps, so that the shrunk picture averages every pixel it covers.
    const unsigned image = createTexture2DFromFile(true, argv[1]);
    if (image == 0)
        return 1;  // the loader has said why
    GLint imageWidth = 0, imageHeight = 0;
    glBindTexture(GL_TEXTURE_2D, image);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &imageWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &imageHeight);
    if (imageWidth <= 0 || imageHeight <= 0)
        return fail("the image has no pixels");
    const bool wide = imageWidth >= imageHeight;
    const int width = wide ? side : std::max(1, static_cast<int>(static_cast<long long>(side) * imageWidth / imageHeight));
    const int height = wide ? std::max(1, static_cast<int>(static_cast<long long>(side) * imageHeight / imageWidth)) : side;

    // create() reports an incomplete framebuffer until a colour texture is
    // attached: isOk() below is the check that counts.
    RenderTarget target(width, height, 0);
    target.create();
    if (target.getFrameBuffer() == 0)
        return fail("no render target");
    const unsigned colour = target.createColorTexture(GL_RGBA, GL_RGBA8, GL_CLAMP_TO_EDGE, RenderTarget::filterNearest);
    target.bind();
    if (!target.attachColorTexture(GL_TEXTURE_2D, colour, 0) || !target.isOk())
        return fail("the render target is not complete");

    ShaderProgram program;
    const std::unique_ptr<DataBuffer> vertex(sourceBuffer(vertexShader));
    const std::unique_ptr<DataBuffer> fragment(sourceBuffer(fragmentShader));
    if (!vertex || !fragment || !program.loadShadersFromBuffers(vertex.get(), fragment.get())) {
        std::fprintf(stderr, "%s\n", program.getLog().c_str());
        return fail("the shaders do not build");
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program.bind();
    glBindTexture(GL_TEXTURE_2D, image);
    program.setTexture("image", 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    program.unbind();

    // No GLUT window: the screenshot is the bound render target, at its size.
    if (!saveScreenshot(argv[2]))
        return fail("the thumbnail cannot be written");
    target.unbind();
    std::printf("%s: %dx%d\n", argv[2], width, height);
    return 0;
}
