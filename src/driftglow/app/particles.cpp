/*
 * Copies the depth left by the scene into a texture, then blends the smoke particles over the
 * picture through the shader program. The copy has to come after the scene is drawn and before the
 * particles.
 */
#include <driftglow/app/particles.h>

#include <driftglow/app/demo_resources.h>
#include <driftglow/app/demo_state.h>
#include <driftglow/gl/entry_points.h>

namespace driftglow::demo {

namespace {

struct Particle {
    Vector3 centre;
    float size;
};

// Drawn in this order, unsorted.
const Particle particles[] = {
    {Vector3(0, 0, 0.5f), 1},
    {Vector3(1, 1, 0.5f), 1},
    {Vector3(1, 2, 0.5f), 1},
};

}  // namespace

void drawParticles()
{
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, smokeTexture);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
    glCopyTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, 0, 0, depthTextureWidth, depthTextureHeight, 0);

    // The particles are still depth-tested, but writing depth would let one hide another drawn
    // later behind it.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program.bind();
    for (const Particle& p : particles)
        drawParticle(p.centre, p.size);
    program.unbind();
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

void drawParticle(const Vector3& centre, float size)
{
    // Set once, this value stays current for all four vertices; only the corner on unit 0 changes,
    // and it must precede its glVertex call.
    glMultiTexCoord4fARB(GL_TEXTURE1_ARB, centre.x, centre.y, centre.z, size);
    glBegin(GL_QUADS);
    const float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (const auto& c : corners) {
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB, c[0], c[1]);
        glVertex3fv(centre);
    }
    glEnd();
}

}  // namespace driftglow::demo
