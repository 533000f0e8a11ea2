// Exports of the side modules' install, ready and demand checks, and their import index
// tables: for each import of a side module that the module serves, in the side module's
// import order, the function-table index of the module's function of that name.
#include <cstdint>

#include "media/media_state.h"
#include "media/data/side_modules.h"

namespace media = tarvo::render::media;

extern "C" {

__attribute__((export_name("_tarvo_gif_install"))) int32_t tarvo_gif_install(uint32_t table) {
  return media::mediaState().sideModules.installGif(media::moduleMemory(), table);
}

__attribute__((export_name("_tarvo_gif_ready"))) int32_t tarvo_gif_ready() {
  return media::mediaState().sideModules.gifReady() ? 1 : 0;
}

__attribute__((export_name("_tarvo_gif_require"))) int32_t tarvo_gif_require(uint32_t bytes, uint32_t length) {
  return media::gifRequire(media::moduleMemory(), bytes, length, media::mediaState().sideModules.gifReady());
}

__attribute__((export_name("_tarvo_gif_assets_status"))) int32_t tarvo_gif_assets_status(uint32_t count, uint32_t names,
                                                                                         uint32_t datas,
                                                                                         uint32_t sizes) {
  return media::gifAssetsStatus(media::moduleMemory(), count, names, datas, sizes);
}

__attribute__((export_name("_tarvo_skottie_install"))) int32_t tarvo_skottie_install(uint32_t table) {
  return media::mediaState().sideModules.installSkottie(media::moduleMemory(), table);
}

__attribute__((export_name("_tarvo_skottie_ready"))) int32_t tarvo_skottie_ready() {
  return media::mediaState().sideModules.skottieReady() ? 1 : 0;
}

int32_t tarvo_text_data_ready();
int32_t tarvo_text_demand_utf8(uint32_t address, int32_t length);
int32_t tarvo_text_require_utf8(uint32_t address, int32_t length);

}  // extern "C"

namespace {

// A function's index in the module's function table (taking its address puts it there).
template <class F>
uint32_t tableIndex(F* function) {
  return uint32_t(reinterpret_cast<uintptr_t>(function));
}

// The Lottie side module imports six of the module's own functions, in this order:
// tarvo_gif_ready, tarvo_gif_assets_status, tarvo_gif_require, tarvo_text_data_ready,
// tarvo_text_demand_utf8, tarvo_text_require_utf8. Its other imports are library functions
// that the side module's native counterpart serves behind the gfx_* provider, so the
// module supplies none of them.
const uint32_t* skottieImportIndices() {
  static const uint32_t table[] = {
      tableIndex(&tarvo_gif_ready),       tableIndex(&tarvo_gif_assets_status), tableIndex(&tarvo_gif_require),
      tableIndex(&tarvo_text_data_ready), tableIndex(&tarvo_text_demand_utf8),  tableIndex(&tarvo_text_require_utf8),
  };
  return table;
}

// The GIF side module imports none of the module's own functions; its decoding is native
// here. Its table has no entries; the address is still a valid, aligned one.
const uint32_t* gifImportIndices() {
  alignas(4) static const uint32_t table[1] = {0};
  return table;
}

}  // namespace

extern "C" {

__attribute__((export_name("_tarvo_gif_imports"))) uint32_t tarvo_gif_imports() {
  return media::addressOf(gifImportIndices());
}

__attribute__((export_name("_tarvo_skottie_imports"))) uint32_t tarvo_skottie_imports() {
  return media::addressOf(skottieImportIndices());
}

}  // extern "C"
