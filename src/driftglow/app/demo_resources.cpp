#include <driftglow/app/demo_resources.h>

#include <cstdio>
#include <vector>

#include <driftglow/app/demo_state.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/texture/texture_batch.h>

namespace driftglow::demo {

ShaderProgram program;

bool loadDemoResources()
{
    loadExtensionEntryPoints();
    requireExtensions("EXT_framebuffer_object");

    // Decoded side by side, uploaded here in this order with the calls of
    // createTexture2DFromFile(true, ...) for each: the GL call sequence and
    // the names are those of the four calls one after the other.
    const std::vector<unsigned> textures = loadTextures(
        {"../../Textures/oak.bmp", "../../Textures/block.bmp", "../../Textures/Oxidated.jpg", "maskSmoke.bmp"});
    oakTexture = textures[0];
    blockTexture = textures[1];
    teapotTexture = textures[2];
    smokeTexture = textures[3];

    if (!program.loadShaders("dg.vsh", "dg.fsh")) {
        std::printf("Error loading shaders:\n%s\n", program.getLog().c_str());
        return false;
    }

    createDepthTextureAndBindSamplers();
    return true;
}

void createDepthTextureAndBindSamplers()
{
    glGenTextures(1, &depthTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, depthTextureWidth, depthTextureHeight, 0,
                 GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);

    program.bind();
    program.setTexture("depthMap", 0);
    program.setTexture("particleMap", 1);
    program.unbind();
}

}  // namespace driftglow::demo
