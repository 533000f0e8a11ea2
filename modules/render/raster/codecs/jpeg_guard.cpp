#include "codecs/jpeg_guard.h"

namespace tarvo::render::codecs {
namespace {

// The manager is the guard's first member, so the common struct's err pointer is the guard.
[[noreturn]] void jumpBack(j_common_ptr common) { std::longjmp(reinterpret_cast<JpegGuard*>(common->err)->jump, 1); }
void quiet(j_common_ptr) {}
// Warnings (corrupt or truncated data) are counted, so a decode can refuse them.
void quietLevel(j_common_ptr common, int level) {
  if (level < 0) ++common->err->num_warnings;
}

}  // namespace

jpeg_error_mgr* guardJpegErrors(JpegGuard& guard) {
  jpeg_error_mgr* manager = jpeg_std_error(&guard.manager);
  manager->error_exit = jumpBack;
  manager->output_message = quiet;
  manager->emit_message = quietLevel;
  return manager;
}

}  // namespace tarvo::render::codecs
