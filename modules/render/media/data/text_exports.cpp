// Exports of the text data on demand. Every text's (address, length) is checked against module
// memory: a range that leaves it counts as bad arguments instead of being read.
#include <cstdint>
#include <string>

#include "bind/bind.h"

#include "media/media_state.h"
#include "media/data/text_data.h"
#include "media/data/text_guard.h"

namespace media = tarvo::render::media;

namespace {

// A non-empty text must lie wholly in memory; an empty one is valid at any address.
bool textInMemory(uint32_t address, int32_t length, uint32_t unitSize) {
  return length <= 0 || media::moduleHolds(address, uint64_t(uint32_t(length)) * unitSize);
}

// An address that leaves memory answers as a null one does (bad arguments).
const uint8_t* textPointer(uint32_t address, int32_t length, uint32_t unitSize) {
  return textInMemory(address, length, unitSize) ? reinterpret_cast<const uint8_t*>(uintptr_t(address)) : nullptr;
}

bool registered() { return media::mediaState().textData.ready(); }

}  // namespace

namespace tarvo::render::media {

int32_t textLayoutRequire(const uint8_t* utf8, int32_t length) {
  return textRequireUtf8(utf8, length, registered(), &textScriptBit);
}

namespace {

// The script function: the binding layer hands over the script string as UTF-8.
int32_t textStatus(std::string text) {
  if (text.size() > size_t(INT32_MAX)) return 1;
  return textLayoutRequire(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
}

}  // namespace

void registerTextStatus() { bind::function<&textStatus>("_tarvoTextStatus"); }

}  // namespace tarvo::render::media

extern "C" {

__attribute__((export_name("_tarvo_text_data_register"))) int32_t tarvo_text_data_register(uint32_t address,
                                                                                           int32_t length) {
  if (length != media::kTextDataPackageSize || !media::moduleHolds(address, uint32_t(length)))
    return media::kTextDataRefused;
  return media::mediaState().textData.registerPackage(reinterpret_cast<const uint8_t*>(uintptr_t(address)), length);
}

__attribute__((export_name("_tarvo_text_data_ready"))) int32_t tarvo_text_data_ready() { return registered() ? 1 : 0; }

__attribute__((export_name("_tarvo_text_demand_utf8"))) int32_t tarvo_text_demand_utf8(uint32_t address,
                                                                                       int32_t length) {
  return media::textDemandUtf8(textPointer(address, length, 1), length, &media::textScriptBit);
}

__attribute__((export_name("_tarvo_text_demand_utf16"))) int32_t tarvo_text_demand_utf16(uint32_t address,
                                                                                         int32_t units) {
  return media::textDemandUtf16(textPointer(address, units, 2), units, &media::textScriptBit);
}

__attribute__((export_name("_tarvo_text_require_utf8"))) int32_t tarvo_text_require_utf8(uint32_t address,
                                                                                         int32_t length) {
  return media::textRequireUtf8(textPointer(address, length, 1), length, registered(), &media::textScriptBit);
}

__attribute__((export_name("_tarvo_text_require_utf16"))) int32_t tarvo_text_require_utf16(uint32_t address,
                                                                                           int32_t units) {
  return media::textRequireUtf16(textPointer(address, units, 2), units, registered(), &media::textScriptBit);
}

}  // extern "C"
