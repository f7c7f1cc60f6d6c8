// The whole public interface of Driftglow in one include. Programs may as
// well include only the headers they use. <driftglow/gl/glx_entry_points.h>
// is left out: it brings GL/glx.h and with it Xlib's macros (None, Bool).
#pragma once

#include <driftglow/version.h>
#include <driftglow/core/messages.h>
#include <driftglow/core/status.h>
#include <driftglow/math/camera.h>
#include <driftglow/math/matrix3.h>
#include <driftglow/math/quaternion.h>
#include <driftglow/math/random_component.h>
#include <driftglow/math/small_records.h>
#include <driftglow/math/vector3.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/file_system.h>
#include <driftglow/resource/rar_extract.h>
#include <driftglow/resource/rar_file_system.h>
#include <driftglow/resource/resource_lookup.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/gl/bound_framebuffer.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/gl/headless_context.h>
#include <driftglow/gl/render_target.h>
#include <driftglow/gl/shader_program.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/bmp_loader.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include <driftglow/texture/loaders/hdr_loader.h>
#include <driftglow/texture/loaders/jpeg_loader.h>
#include <driftglow/texture/loaders/ktx2_loader.h>
#include <driftglow/texture/loaders/ktx_loader.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/loaders/tga_loader.h>
#include <driftglow/texture/normal_maps.h>
#include <driftglow/texture/screenshot.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/texture_batch.h>
#include <driftglow/texture/texture_loader.h>
#include <driftglow/texture/upload_compression.h>
