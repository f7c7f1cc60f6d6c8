/*
 * Builds an EXT framebuffer object with optional depth and stencil renderbuffers, attaches the
 * caller's textures to it and switches rendering to it and back. create() has to come first: while
 * frameBuffer is 0, attaching and binding return false. Attaching and isOk() put the earlier
 * framebuffer binding back, whereas create() and unbind() leave framebuffer 0 bound. The texture
 * builders use only the target's size and work without a framebuffer.
 */
#include <driftglow/gl/render_target.h>

#include <initializer_list>

#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/internal/core_profile.h>
#include <driftglow/gl/internal/gl_errors.h>

namespace driftglow {

namespace {

// The lowest set bit of a group picks its format; 0 when none is set.
GLenum pick(int flags, const int (&bits)[4], const GLenum (&formats)[4])
{
    // Flags 0x06 hold depth24 and depth32; 0x02 is tested first, so GL_DEPTH_COMPONENT24 is the
    // result. A 0 in bits never matches, which lets the three depth choices fill a table of four.
    for (int i = 0; i < 4; ++i)
        if (flags & bits[i])
            return formats[i];
    return 0;
}

// Attaches to whichever framebuffer is bound, so create() binds its own first. The new
// renderbuffer stays bound.
GLuint makeRenderbuffer(GLenum format, int width, int height, GLenum attachment)
{
    GLuint name = 0;
    glGenRenderbuffersEXT(1, &name);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, format, width, height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, attachment, GL_RENDERBUFFER_EXT, name);
    return name;
}

// Works on the texture bound to target. A filter outside 0..2 leaves the texture's settings as
// they are.
void setFilters(GLenum target, int filter)
{
    if (filter < RenderTarget::filterNearest || filter > RenderTarget::filterMipmap)
        return;
    // Magnification never uses mipmaps, so filterMipmap takes GL_LINEAR here and differs from
    // filterLinear only in the minifying filter.
    const GLint mag = filter == RenderTarget::filterNearest ? GL_NEAREST : GL_LINEAR;
    const GLint min = filter == RenderTarget::filterNearest ? GL_NEAREST
                    : filter == RenderTarget::filterLinear  ? GL_LINEAR
                                                            : GL_LINEAR_MIPMAP_LINEAR;
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
}

// Binds a framebuffer for the length of one operation and puts the earlier
// binding back.
class FramebufferScope {
public:
    explicit FramebufferScope(GLuint framebuffer)
    {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
        previous = static_cast<GLuint>(bound);
        if (previous != framebuffer)
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        // The destructor restores only what was really changed, which spares a bind when the
        // framebuffer was already current.
        switched = previous != framebuffer;
    }
    ~FramebufferScope()
    {
        if (switched)
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, previous);
    }
    // A copy would put the earlier binding back a second time, possibly over a newer one.
    FramebufferScope(const FramebufferScope&) = delete;
    FramebufferScope& operator=(const FramebufferScope&) = delete;

private:
    GLuint previous = 0;
    bool switched = false;
};

// One attachment to the target's own framebuffer, whatever is bound; false
// when GL refuses it. Errors pending before belong to the caller's calls.
bool attach(GLuint framebuffer, GLenum attachment, GLenum target, GLuint texture)
{
    drainGlErrors();
    {
        // The inner block closes the scope, so the earlier framebuffer is bound again before the
        // error is read.
        const FramebufferScope scope(framebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, target, texture, 0);
    }
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

// The size is not checked here; create() refuses one that is not positive.
RenderTarget::RenderTarget(int w, int h, int f) : flags(f), width(w), height(h) {}

// The context that owns the objects must be current, unless nothing was made: then the names are 0
// and GL is not called.
RenderTarget::~RenderTarget() { deleteObjects(); }

void RenderTarget::deleteObjects()
{
    if (depthBuffer)
        glDeleteRenderbuffersEXT(1, &depthBuffer);
    if (stencilBuffer)
        glDeleteRenderbuffersEXT(1, &stencilBuffer);
    if (frameBuffer)
        glDeleteFramebuffersEXT(1, &frameBuffer);
    // Zeroed so that create() followed by the destructor does not delete a name twice, and so that
    // the other methods see there is no framebuffer.
    depthBuffer = stencilBuffer = frameBuffer = 0;
}

bool RenderTarget::create()
{
    if (width <= 0 || height <= 0)
        return false;
    deleteObjects();
    glGenFramebuffersEXT(1, &frameBuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
    const GLenum depth = pick(flags, {depth16, depth24, depth32, 0},
                              {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32, 0});
    const GLenum stencil = pick(flags, {stencil1, stencil4, stencil8, stencil16},
                                {GL_STENCIL_INDEX1_EXT, GL_STENCIL_INDEX4_EXT, GL_STENCIL_INDEX8_EXT,
                                 GL_STENCIL_INDEX16_EXT});
    if (depth)
        depthBuffer = makeRenderbuffer(depth, width, height, GL_DEPTH_ATTACHMENT_EXT);
    if (stencil)
        stencilBuffer = makeRenderbuffer(stencil, width, height, GL_STENCIL_ATTACHMENT_EXT);
    // The check looks at the bound framebuffer, so it runs before the unbind. No colour texture is
    // attached to a new framebuffer, which can make it incomplete for now; the objects are kept,
    // and isOk() can ask again after attaching.
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return status == GL_FRAMEBUFFER_COMPLETE_EXT;
}

bool RenderTarget::isOk()
{
    if (frameBuffer == 0)
        return false;
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    const bool switched = static_cast<GLuint>(bound) != frameBuffer;
    if (switched) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
        // The read buffer is state of the framebuffer object and counts in the EXT completeness
        // rules, so it is set before the check.
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    }
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (switched)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(bound));
    return status == GL_FRAMEBUFFER_COMPLETE_EXT;
}

bool RenderTarget::bind()
{
    if (frameBuffer == 0)
        return false;
    glFlush();
    // There is one saved viewport. A second bind() without an unbind() between them saves the
    // target's own viewport over the caller's, so keep the calls paired.
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    viewportSaved = true;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glViewport(0, 0, width, height);
    return true;
}

bool RenderTarget::bindFace(int face)
{
    if (frameBuffer == 0)
        return false;
    // The face enums are consecutive: face 0 is positive X, face 3 negative Y, face 5 negative Z.
    // The caller keeps face in 0..5 and has put a cube map into slot 0 with attachColorTexture()
    // beforehand.
    attach(frameBuffer, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face),
           colorBuffer[0]);
    return bind();
}

bool RenderTarget::unbind()
{
    if (frameBuffer == 0)
        return false;
    glFlush();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // The flag stays set, so another unbind() restores the same viewport again.
    if (viewportSaved)
        glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    return true;
}

bool RenderTarget::attachColorTexture(unsigned target, unsigned texture, int n)
{
    if (frameBuffer == 0 || n < 0 || n >= colorSlots)
        return false;
    // The six face enums are consecutive, so a range test covers them.
    const bool face = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE_ARB && !face)
        return false;
    // A face is bound through its cube map.
    glBindTexture(face ? GL_TEXTURE_CUBE_MAP : target, texture);
    if (!attach(frameBuffer, GL_COLOR_ATTACHMENT0_EXT + static_cast<GLenum>(n), target, texture))
        return false;
    // Recorded only once GL has accepted it, so getColorBuffer() and bindFace() do not pick up a
    // refused texture.
    colorBuffer[n] = texture;
    return true;
}

bool RenderTarget::attachDepthTexture(unsigned target, unsigned texture)
{
    // The test comes first because framebuffer 0 takes no texture attachments. The texture is not
    // recorded, unlike a colour one.
    return frameBuffer != 0 && attach(frameBuffer, GL_DEPTH_ATTACHMENT_EXT, target, texture);
}

unsigned RenderTarget::createColorTexture(unsigned format, unsigned internalFormat, unsigned wrap, int filter)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A null pointer reserves storage without filling it; the texels are undefined until something
    // is drawn or uploaded.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, GL_UNSIGNED_BYTE,
                 nullptr);
    // Only level 0 exists so far. With filterMipmap the caller has to supply the smaller levels
    // before sampling the texture.
    setFilters(GL_TEXTURE_2D, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    return name;
}

unsigned RenderTarget::createCubeMap(unsigned format, unsigned internalFormat, unsigned wrap, int filter)
{
    if (width != height)
        return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_CUBE_MAP, p, static_cast<GLint>(wrap));
    // Width serves for both sides, as the faces are square. All six need the same size and format
    // for the cube map to be complete.
    for (GLenum i = 0; i < 6; ++i)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, static_cast<GLint>(internalFormat), width, width, 0, format,
                     GL_UNSIGNED_BYTE, nullptr);
    setFilters(GL_TEXTURE_CUBE_MAP, filter);
    return name;
}

unsigned RenderTarget::createColorRectTexture(unsigned format, unsigned internalFormat)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                 GL_UNSIGNED_BYTE, nullptr);
    // Rectangle textures have no mipmaps and cannot repeat, so filter and wrap are fixed here
    // instead of being parameters.
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, dgl::wrapForContext(GL_CLAMP));
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, dgl::wrapForContext(GL_CLAMP));
    return name;
}

bool RenderTarget::isSupported() { return hasExtension("EXT_framebuffer_object"); }

int RenderTarget::maxColorAttachments()
{
    // Stays 0 when GL refuses the query, as it does where framebuffer objects are unknown.
    GLint v = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &v);
    return v;
}

int RenderTarget::maxSize()
{
    // The limit is for one side in pixels, so width and height are each compared with it.
    GLint v = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &v);
    return v;
}

}  // namespace driftglow
