// Extension queries over the GL string and the window-system (GLX) string,
// the required-extension check and the driver report. All but
// isExtensionInString need a current GL context; they load the entry points
// first.
#pragma once

namespace driftglow {

// True when name occurs in the white-space separated list and is followed by
// white space or the end. Only the end is tested, so "EXT_framebuffer_object"
// matches GL_EXT_framebuffer_object. Empty name or null list: false.
bool isExtensionInString(const char* name, const char* extensions);

// The GL string first, then the window-system string.
bool hasExtension(const char* name);

const char* getGlExtensionsString();
// The window-system extension string, "" when there is none.
const char* getWglExtensionsString();

// Names separated by any of " ,;\t". Returns only when all are supported;
// at the first missing one writes "Error - extension %s not supported.\n" to
// standard error and exits with status 1.
void requireExtensions(const char* names);

// The driver report on standard output.
void printGpuInfo();

}  // namespace driftglow
