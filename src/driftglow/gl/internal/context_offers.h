// Whether the current context offers a function, from its own GL extension
// list and version: the rule for window systems whose procedure-address
// query answers every name (GLX, and EGL with get_all_proc_addresses).
#pragma once

#include <driftglow/gl/window_system.h>

namespace dgl {

// offeredBy is a list line's "offered by": extension names or a core
// version, any one of them. getProcAddress fetches glGetStringi where the
// context has no single extension string.
bool contextOffers(const char* offeredBy, Proc (*getProcAddress)(const char* name));

// Whether the context the last contextOffers call looked at is a core
// profile (a version of 3 or more without GL_EXTENSIONS). Lets the loader
// tell without a GL call of its own.
bool offersSawCoreProfile();
void forgetOffersProfile();

}  // namespace dgl
