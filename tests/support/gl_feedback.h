// What an immediate-mode draw call sent, read back through GL feedback:
// window positions and texture coordinates of each quad's four vertices.
#pragma once

#include <array>
#include <functional>
#include <vector>

struct FeedbackVertex {
    std::array<float, 3> window;
    std::array<float, 4> tex;
};
using FeedbackQuad = std::vector<FeedbackVertex>;

// The quads draw sent, in order (after culling and clipping). A failure is
// recorded when the triangles that came back do not pair into quads.
std::vector<FeedbackQuad> feedbackQuads(const std::function<void()>& draw);
