// libjpeg's error handling made recoverable: the error exit jumps back to the caller's guard
// point, messages print nothing, so a libjpeg error fails one call and never ends the process.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tarvo::render::codecs {

struct JpegGuard {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

// Installs the guard's manager on a compressor or decompressor's common part.
jpeg_error_mgr* guardJpegErrors(JpegGuard& guard);

}  // namespace tarvo::render::codecs
