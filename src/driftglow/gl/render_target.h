// An off-screen surface on one EXT_framebuffer_object framebuffer: depth
// and stencil renderbuffers of its own, colour (and depth) images as the
// caller's textures. bind saves the viewport and unbind restores it.
#pragma once

namespace driftglow {

class RenderTarget {
public:
    // Request bits: the lowest set bit of each group wins.
    static constexpr int depth16 = 0x01;
    static constexpr int depth24 = 0x02;
    static constexpr int depth32 = 0x04;
    static constexpr int stencil1 = 0x10;
    static constexpr int stencil4 = 0x20;
    static constexpr int stencil8 = 0x40;
    static constexpr int stencil16 = 0x80;

    // Filter modes of the texture builders.
    static constexpr int filterNearest = 0;
    static constexpr int filterLinear = 1;
    static constexpr int filterMipmap = 2;

    static constexpr int colorSlots = 8;

    // No GL call.
    RenderTarget(int width, int height, int flags);
    // Deletes the renderbuffers and framebuffer it made; textures are the caller's.
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Makes the framebuffer and requested renderbuffers, leaving framebuffer
    // 0 bound. False for a non-positive size (nothing made) or an incomplete
    // framebuffer (objects kept). A second call first deletes what the first made.
    bool create();
    // Whether the target's framebuffer is complete, leaving the binding as it
    // was. False before create.
    bool isOk();
    // Renders into colour attachment 0 with the viewport (0, 0, width, height),
    // saving the viewport current at the call.
    bool bind();
    // Attaches face 0..5 of the cube map in colour slot 0 (to this target's
    // framebuffer), then binds.
    bool bindFace(int face);
    // Binds framebuffer 0 and restores the viewport saved by the last bind
    // (left as it is when there was no bind).
    bool unbind();
    // On this target's framebuffer whatever is bound (the binding is put
    // back); targets are 2D, rectangle or a cube-map face, slots 0..7. False,
    // with no effect, for anything else, and false when GL refuses the
    // attachment (the slot is then not recorded). GL errors pending before
    // the call are dropped. The colour attach leaves the texture bound.
    bool attachColorTexture(unsigned target, unsigned texture, int n);
    bool attachDepthTexture(unsigned target, unsigned texture);

    // New textures of the target's size, left bound, GL_UNPACK_ALIGNMENT 1.
    unsigned createColorTexture(unsigned format, unsigned internalFormat, unsigned wrap, int filter);
    // 0, with nothing made, unless the target is square.
    unsigned createCubeMap(unsigned format, unsigned internalFormat, unsigned wrap, int filter);
    unsigned createColorRectTexture(unsigned format, unsigned internalFormat);

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    unsigned getFrameBuffer() const { return frameBuffer; }
    unsigned getDepthBuffer() const { return depthBuffer; }
    unsigned getStencilBuffer() const { return stencilBuffer; }
    unsigned getColorBuffer(int n) const { return n >= 0 && n < colorSlots ? colorBuffer[n] : 0; }

    static bool isSupported();
    static int maxColorAttachments();
    static int maxSize();

private:
    void deleteObjects();

    int flags;
    int width;
    int height;
    unsigned frameBuffer = 0;
    unsigned colorBuffer[colorSlots] = {};
    unsigned depthBuffer = 0;
    unsigned stencilBuffer = 0;
    int savedViewport[4] = {0, 0, 0, 0};
    bool viewportSaved = false;
};

}  // namespace driftglow
