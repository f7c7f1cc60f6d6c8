// The demo's start-up work that needs a GL context: entry points, the
// framebuffer-object requirement, the four image textures, the particle
// shader program, the rectangle depth texture and the sampler bindings.
#pragma once

#include <driftglow/gl/shader_program.h>

namespace driftglow::demo {

// Built from "dg.vsh" and "dg.fsh" by loadDemoResources; destroyed at exit.
extern ShaderProgram program;

// The window size the depth texture and its per-frame copy keep, whatever
// the window's size.
constexpr int depthTextureWidth = 640;
constexpr int depthTextureHeight = 480;

// Files are read relative to the working directory. Ends the process with
// status 1 when EXT_framebuffer_object is missing; returns false, having
// printed "Error loading shaders:\n<log>\n", when the program cannot be
// built. A missing image only leaves its texture 0.
bool loadDemoResources();

// The last step of loadDemoResources: the rectangle depth texture, then the
// program's samplers bound to units 0 (depth) and 1 (particle image).
void createDepthTextureAndBindSamplers();

}  // namespace driftglow::demo
