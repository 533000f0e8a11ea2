// Render pipeline lowering is not part of this build yet: it reports so as an ordinary failure,
// after the library checks that precede it, so callers already see container errors as they will.
#include "lowering.h"

namespace metalair {

AirOutcome<AirTranslation> lower_render_pipeline(std::span<const std::uint8_t> library, std::string_view,
                                                 std::string_view) {
  auto parsed = parse_metal_library(library);
  if (!parsed.ok()) return parsed.take_error();
  return air_error("AIR render lowering is not available");
}


}  // namespace metalair
