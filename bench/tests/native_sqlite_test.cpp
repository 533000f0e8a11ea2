// The native side of the database bench: in exclusive mode it keeps its file lock between
// statements (so an autocommit select takes no lock of its own), in the default mode it does not.
#include <gtest/gtest.h>

#include "native_sqlite.h"

namespace {

TEST(NativeSqliteBench, ExclusiveLockingKeepsTheLockBetweenStatements) {
  const struct {
    bench::Locking locking;
    int otherReaderGets;
  } cases[] = {{bench::Locking::shared, SQLITE_ROW}, {bench::Locking::exclusive, SQLITE_BUSY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locking == bench::Locking::exclusive ? "exclusive" : "shared");
    bench::NativeDatabase db(c.locking);
    db.inserts(10);
    db.selects(3);
    // Another connection reads only when nothing holds the file between statements.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.path().c_str(), &other), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    // Reading the schema to prepare is already a read.
    int status = sqlite3_prepare_v2(other, "SELECT count(*) FROM items", -1, &count, nullptr);
    if (status == SQLITE_OK) status = sqlite3_step(count);
    EXPECT_EQ(status, c.otherReaderGets);
    sqlite3_finalize(count);
    sqlite3_close(other);
  }
}

}  // namespace
