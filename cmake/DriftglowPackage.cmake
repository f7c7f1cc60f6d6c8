# A Debian package from the install rules: `cpack -G DEB` in a build tree
# gives driftglow_VERSION_ARCH.deb with the libraries, headers, CMake
# package, pkg-config file, driftglow-gpuinfo and the demo under /usr.
# dpkg-shlibdeps (dpkg-dev) fills in the libraries the programs run on; the
# -dev packages are what the installed CMake package and pkg-config file
# ask for when a program is built against it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME driftglow)
set(CPACK_PACKAGE_VENDOR Driftglow)
set(CPACK_PACKAGE_CONTACT "Driftglow developers <driftglow@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OpenGL framework and soft-particles demo")
set(CPACK_PACKAGE_DESCRIPTION "Driftglow: math and camera, GL extension entry points, GLSL programs, \
textures with BMP, TGA, DDS, JPEG and PNG decoders, and resource lookup in folders, ZIP and RAR archives; \
with its demo of depth-faded particles and the driftglow-gpuinfo driver report.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "freeglut3-dev, libglu1-mesa-dev, libgl-dev, libjpeg-dev, libpng-dev, \
zlib1g-dev, libarchive-dev, libdeflate-dev, libb2-dev, libbz2-dev, liblzma-dev, libzstd-dev")
include(CPack)
