/*
 * Reports the version macros as they stood when the library was compiled.
 */
#include <driftglow/version.h>

namespace driftglow {

Version version()
{
    return {DRIFTGLOW_VERSION_MAJOR, DRIFTGLOW_VERSION_MINOR, DRIFTGLOW_VERSION_PATCH, DRIFTGLOW_VERSION_STRING};
}

}  // namespace driftglow
