# The upload guard (see upload_guard.h), for the fuzz targets and for its
# own test in the sanitizer build: it asks AddressSanitizer where blocks end.
if(NOT TARGET driftglow_upload_guard)
    add_library(driftglow_upload_guard STATIC ${CMAKE_CURRENT_LIST_DIR}/upload_guard.cpp)
    target_link_libraries(driftglow_upload_guard PUBLIC Driftglow::gl OpenGL::GLU)
    target_include_directories(driftglow_upload_guard PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_options(driftglow_upload_guard INTERFACE
        -Wl,--wrap=glTexImage1D,--wrap=glTexImage2D,--wrap=gluBuild1DMipmaps,--wrap=gluBuild2DMipmaps)
endif()
