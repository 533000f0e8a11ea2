/*
 * Copies an installed glass program into the record of its slot and empties such records again. A
 * record is rebuilt from a blank one on each publish, so nothing of an earlier program survives in
 * it.
 */
#include "glass/program_records.h"

namespace tarvo::render::glass {

void publishRecord(GlassRecords& records, std::int32_t slot, const GlassProgram* program) {
  if (slot < 0) return;
  if (!program) {
    records.clear(slot);
    return;
  }
  GlassRecord& record = records.at(slot);
  record = GlassRecord{};
  // A program begun without authored parameters has no glass rectangle to report.
  record.valid = program->hasParams;
  record.rect = {program->rect[0], program->rect[1], program->rect[2], program->rect[3]};
  record.frameStamp = program->identity;
  record.shadowRadius = program->mergeSpacing;
  record.baseReach = program->secondValue;
  // Members are packed four numbers to a rectangle; the k + 3 bound drops an incomplete last
  // group.
  for (std::size_t k = 0; k + 3 < program->members.size(); k += 4)
    record.shadows.push_back(
        {program->members[k], program->members[k + 1], program->members[k + 2], program->members[k + 3]});
  for (const GlassOp& op : program->operations) record.operations.push_back({op.code, op.operands});
}

void clearRecords(GlassRecords& records) {
  for (std::size_t slot = 0; slot < records.slotCount(); ++slot) records.clear(static_cast<std::int32_t>(slot));
}

}  // namespace tarvo::render::glass
