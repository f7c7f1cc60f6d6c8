# Finds libb2 (BLAKE2, for the hashes that RAR 5.0 members may carry; Debian's
# libb2-dev ships a pkg-config file but no CMake package) and provides the
# imported target Libb2::Libb2.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(PC_Libb2 QUIET libb2)
endif()
find_path(Libb2_INCLUDE_DIR blake2.h HINTS ${PC_Libb2_INCLUDE_DIRS})
find_library(Libb2_LIBRARY NAMES b2 libb2 HINTS ${PC_Libb2_LIBRARY_DIRS})
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libb2 REQUIRED_VARS Libb2_LIBRARY Libb2_INCLUDE_DIR)
if(Libb2_FOUND AND NOT TARGET Libb2::Libb2)
    add_library(Libb2::Libb2 UNKNOWN IMPORTED)
    set_target_properties(Libb2::Libb2 PROPERTIES
        IMPORTED_LOCATION "${Libb2_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Libb2_INCLUDE_DIR}")
endif()
mark_as_advanced(Libb2_INCLUDE_DIR Libb2_LIBRARY)
