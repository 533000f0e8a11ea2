/*
 * Gathers drawing records from this process and the live realm processes into one sorted result. A
 * shared Collection holds the rows and the number of replies still due; the request callbacks keep
 * it alive, append what their child sent and count down, and the last one sorts the rows and hands
 * them over. Switching recording on takes the same path but leaves out this process's own rows.
 */
#include <algorithm>

#include "realm/desktop/live_realm_processes.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "realm/stats/drawing_stats.h"

namespace tarvo::realm {
namespace {

template <class Rows>
NumberRows toRows(const Rows& records) {
  NumberRows rows;
  for (const auto& record : records) rows.emplace_back(record.begin(), record.end());
  return rows;
}

// Appends the numbers rows of a reply's array field; entries that are not arrays are
// skipped, non-numbers inside a row are left out.
void appendRows(NumberRows& rows, const TarvoChannel::Message& reply, const char* key) {
  auto* array = plist::find<plist::Array>(reply, key);
  if (!array) return;
  for (const plist::Value& entry : *array) {
    auto* numbers = entry.as<plist::Array>();
    if (!numbers) continue;
    // A left-out entry moves later numbers one column down: [1, "x", 3] becomes {1, 3}.
    std::vector<double> row;
    for (const plist::Value& n : *numbers) {
      if (auto* d = n.as<double>()) row.push_back(*d);
      else if (auto* i = n.as<int64_t>()) row.push_back(double(*i));
    }
    rows.push_back(std::move(row));
  }
}

void sortBy(NumberRows& rows, size_t column) {
  // A row too short for the column sorts as 0 instead of being read past its end.
  auto at = [column](const std::vector<double>& row) { return column < row.size() ? row[column] : 0.0; };
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return at(a) < at(b); });
}

struct Collection {
  NumberRows presents;
  NumberRows ticks;
  size_t remaining = 0;
  std::function<void(NumberRows, NumberRows)> done;

  void finish() {
    sortBy(presents, 2);
    sortBy(ticks, 0);
    if (done) done(std::move(presents), std::move(ticks));
  }
};

}  // namespace

void collectPresents(bool on, std::function<void(NumberRows presents, NumberRows ticks)> done) {
  auto collection = std::make_shared<Collection>();
  collection->done = std::move(done);
  if (!on) {
    collection->presents = toRows(copyDrawingPresents().value_or(std::vector<PresentRecord>{}));
    collection->ticks = toRows(copyDrawingTicks().value_or(std::vector<TickRecord>{}));
    logDrawingStatsSummary("[desktop]");
  }
  setDrawingStatsRecording(on);
  liveRealmProcesses().setRecordFlag(on);

  auto processes = liveRealmProcesses().live();
  // The full count must stand before the loop: a handle without a channel answers from inside
  // recordPresents, and counting up along the way could reach zero after the first process.
  collection->remaining = processes.size();
  if (processes.empty()) return collection->finish();
  for (auto& process : processes) {
    process->recordPresents(on, [collection](std::optional<TarvoChannel::Message> reply) {
      if (reply) {
        appendRows(collection->presents, *reply, "presents");
        appendRows(collection->ticks, *reply, "ticks");
      }
      // A missing reply counts too, or one lost child would keep `done` from running.
      if (--collection->remaining == 0) collection->finish();
    });
  }
}

}  // namespace tarvo::realm
