// A GL context with no display: through EGL's device platform (Mesa's
// llvmpipe is a software device) or, failing that, its surfaceless
// platform. It is current on the constructing thread from construction to
// destruction; every framework call then works on it as on a GLUT window's
// context, in a compatibility or a core profile.
#pragma once

#include <memory>

namespace driftglow {

class HeadlessContext {
public:
    enum class Profile { Compatibility, Core33, Core45 };
    // What the context draws into: a pbuffer (the default framebuffer, as a
    // window's), or no surface at all and a framebuffer object of the size
    // (an RGBA8 colour and a 24-bit depth, 8-bit stencil buffer), bound for
    // drawing and reading; framebuffer() names it.
    enum class Surface { Pbuffer, FramebufferObject };

    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 480;

    explicit HeadlessContext(Profile profile = Profile::Compatibility);
    HeadlessContext(Profile profile, int width, int height, Surface surface = Surface::Pbuffer);
    // Makes no context current on the thread; a GLX context that was
    // current before is not restored. Destroy it on the thread that made it.
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    bool isOk() const;
    // Why there is no context (the platform, config or context EGL refused,
    // or a build without EGL); null when isOk().
    const char* refusal() const;

    Profile profile() const;
    int width() const;
    int height() const;
    // The framebuffer object drawn into; 0 with a pbuffer.
    unsigned framebuffer() const;
    // "device" or "surfaceless": the EGL platform the context came from.
    const char* platform() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace driftglow
