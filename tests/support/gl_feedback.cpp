#include "tests/support/gl_feedback.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

std::vector<FeedbackQuad> feedbackQuads(const std::function<void()>& draw)
{
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint n = glRenderMode(GL_RENDER);
    // GL_3D_COLOR_TEXTURE: x, y, z, r, g, b, a, s, t, r, q per vertex.
    std::vector<FeedbackQuad> polygons;
    for (GLint i = 0; i < n;) {
        const GLint token = static_cast<GLint>(buffer[i++]);
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        const int count = static_cast<int>(buffer[i++]);
        FeedbackQuad p;
        for (int v = 0; v < count; ++v, i += 11)
            p.push_back({{buffer[i], buffer[i + 1], buffer[i + 2]},
                         {buffer[i + 7], buffer[i + 8], buffer[i + 9], buffer[i + 10]}});
        polygons.push_back(p);
    }
    // Mesa feeds a quad (0, 1, 2, 3) back as the triangles (0, 1, 3) and
    // (1, 2, 3): join each pair into the quad that was sent.
    std::vector<FeedbackQuad> quads;
    for (size_t i = 0; i + 1 < polygons.size(); i += 2) {
        const FeedbackQuad& a = polygons[i];
        const FeedbackQuad& b = polygons[i + 1];
        if (a.size() != 3 || b.size() != 3 || a[1].window != b[0].window || a[2].window != b[2].window) {
            ADD_FAILURE() << "polygons " << i << " and " << i + 1 << " are not one quad";
            return {};
        }
        quads.push_back({a[0], a[1], b[1], a[2]});
    }
    return quads;
}
