// The geometry queries' view of an installed glass program (glass/glass_records.h): its
// authored rectangle under the node identity, its member rectangles widened by a quarter of
// the merge spacing, the second authored value as the base reach, and its operations.
#pragma once

#include <cstdint>

#include "glass/glass_programs.h"
#include "glass/glass_records.h"

namespace tarvo::render::glass {

// Replaces the slot's record by the program's (an empty entry when there is none).
void publishRecord(GlassRecords& records, std::int32_t slot, const GlassProgram* program);
// Empties every entry; the table keeps its length.
void clearRecords(GlassRecords& records);

}  // namespace tarvo::render::glass
