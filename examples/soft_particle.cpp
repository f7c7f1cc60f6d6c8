// One depth-faded ("soft") particle on a floor: the demo's technique without
// its room. Draw the scene, copy its depth into a rectangle texture, then
// draw the particle through a shader that fades it out where the scene
// behind comes close. The particle sinks into the floor, so without the
// fade its quad ends in a straight line there.
//
//   soft_particle [--hard] SCREENSHOT.png
//
// Draws one frame, saves it (a PNG for a .png name, else a 24-bit TGA) and
// ends. --hard, before or after the name, leaves the fade out, for
// comparison.

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// entry_points.h in place of GL/gl.h: the names newer than OpenGL 1.1
// (glActiveTextureARB, ...) are then the pointers Driftglow fetches.
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/shader_program.h>
#include <driftglow/math/camera.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/screenshot.h>

using namespace driftglow;

namespace {

const int width = 320, height = 240;

// Looks down at the particle from 2 units away and 1 above it.
Camera camera(Vector3(-2, 0, 1.2f), -0.4636f, 0, 0, 60, 0.1f, 100, false);
const Vector3 particleCentre(0, 0, 0.2f);  // size 1: the quad reaches below the floor
const float particleSize = 1;
const float fadeDistance = 0.5f;            // world units in front of the scene

// The four corners all sit at the centre; the vertex stage spreads them into
// a square facing the camera.
const char* vertexSource = R"(#version 110
uniform float size;
varying vec2 corner;
void main()
{
    corner = gl_MultiTexCoord0.xy;
    vec4 centre = gl_ModelViewMatrix * gl_Vertex;
    gl_Position = gl_ProjectionMatrix * (centre + vec4((corner - 0.5) * size, 0.0, 0.0));
}
)";

// A round white puff whose opacity is multiplied by the fade: 0 where the
// particle touches the scene behind it, 1 from fadeDistance in front.
const char* fragmentSource = R"(#version 110
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect sceneDepth;
uniform float fadeDistance;  // 0: no fade
varying vec2 corner;

// Window depth to distance along the view, from the projection's terms.
float eyeDistance(float windowDepth)
{
    float ndc = windowDepth * 2.0 - 1.0;
    return gl_ProjectionMatrix[3][2] / (ndc + gl_ProjectionMatrix[2][2]);
}

void main()
{
    float r = length(corner - 0.5) * 2.0;
    float alpha = clamp(1.0 - r * r, 0.0, 1.0);
    if (fadeDistance > 0.0) {
        float scene = eyeDistance(texture2DRect(sceneDepth, gl_FragCoord.xy).r);
        alpha *= smoothstep(0.0, fadeDistance, scene - eyeDistance(gl_FragCoord.z));
    }
    gl_FragColor = vec4(1.0, 1.0, 1.0, alpha);
}
)";

ShaderProgram program;
GLuint depthTexture;
const char* screenshotName;
bool hard;

// ShaderProgram reads its sources from DataBuffers, which own a malloc'd block.
std::unique_ptr<DataBuffer> bufferOf(const char* text)
{
    const size_t size = std::strlen(text);
    void* block = std::malloc(size);
    if (block)
        std::memcpy(block, text, size);
    return std::make_unique<DataBuffer>(block, block ? static_cast<int>(size) : 0);
}

void display()
{
    // 1. The scene: a grey floor at z = 0, writing depth.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.apply();
    glColor3f(0.3f, 0.3f, 0.35f);
    glBegin(GL_QUADS);
    glVertex3f(-10, -10, 0);
    glVertex3f(10, -10, 0);
    glVertex3f(10, 10, 0);
    glVertex3f(-10, 10, 0);
    glEnd();

    // 2. The scene's depth into the rectangle texture, one texel per pixel.
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
    glCopyTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, 0, 0, width, height, 0);

    // 3. The particle, blended over the scene. The depth test still hides
    // what lies under the floor; it writes no depth of its own.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program.bind();
    program.setUniformFloat("size", particleSize);
    program.setUniformFloat("fadeDistance", hard ? 0.0f : fadeDistance);
    glBegin(GL_QUADS);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        glTexCoord2f(c[0], c[1]);
        glVertex3f(particleCentre.x, particleCentre.y, particleCentre.z);
    }
    glEnd();
    program.unbind();
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);

    glFinish();
    if (!saveScreenshot(screenshotName)) {
        std::fprintf(stderr, "Cannot write %s\n", screenshotName);
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    // --hard may stand before or after the file name.
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hard") == 0)
            hard = true;
        else if (!screenshotName && argv[i][0] != '-')
            screenshotName = argv[i];
        else
            usage = true;
    }
    if (usage || !screenshotName) {
        std::fprintf(stderr, "usage: %s [--hard] SCREENSHOT.png|SCREENSHOT.tga\n", argv[0]);
        return 2;
    }

    // Single-buffered, so the frame is where saveScreenshot reads it.
    glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    glutCreateWindow("Driftglow soft particle");
    camera.setViewSize(width, height, camera.getFov());
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    // Entry points first; then stop with a message if the context lacks
    // what the pass needs.
    loadExtensionEntryPoints();
    requireExtensions("ARB_shader_objects ARB_vertex_shader ARB_fragment_shader ARB_texture_rectangle");

    // A depth texture the size of the window, refilled every frame.
    glGenTextures(1, &depthTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, depthTexture);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_BYTE, nullptr);

    const auto vertex = bufferOf(vertexSource), fragment = bufferOf(fragmentSource);
    if (!program.loadShadersFromBuffers(vertex.get(), fragment.get())) {
        std::printf("Error loading shaders:\n%s\n", program.getLog().c_str());
        return 3;
    }
    // The depth texture stays on unit 0, where the sampler reads it.
    program.bind();
    program.setTexture("sceneDepth", 0);
    program.unbind();

    glutDisplayFunc(display);
    glutMainLoop();
    return 0;
}
