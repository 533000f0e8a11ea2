#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "native_host.h"
#include "nodejs_vfs.h"
#include "sqlite_fixture.h"

namespace {

using bedrock::NativeHost;
using bedrock::test::Connection;
using bedrock::test::TempFolder;

bool called(const std::vector<std::string>& calls, const char* import) {
  return std::find(calls.begin(), calls.end(), import) != calls.end();
}

class NodejsVfs : public testing::Test {
 protected:
  void SetUp() override {
    // Direct calls into the VFS need the library initialized first. This has no effect if it
    // already is, and brings it back after the test that shuts it down.
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    NativeHost::instance().clearCalls();
  }
  void TearDown() override {
    NativeHost::instance().failOpensWith(0);
    NativeHost::instance().setClock(nullptr);
  }
};

TEST_F(NodejsVfs, IsTheDefaultFileSystemBesideMemdb) {
  ASSERT_NE(sqlite3_vfs_find(nullptr), nullptr);
  EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "nodejs");
  EXPECT_EQ(sqlite3_vfs_find(nullptr), &nodejsVfs);
  EXPECT_NE(sqlite3_vfs_find("memdb"), nullptr);
  EXPECT_EQ(nodejsVfs.iVersion, 2);
  EXPECT_EQ(nodejsVfs.mxPathname, 1024);  // the host's answer replaced -1
  // SQLite allocates this many bytes for each file before calling xOpen, so a smaller value would
  // let the open write past the allocation.
  EXPECT_EQ(nodejsVfs.szOsFile, static_cast<int>(sizeof(NodejsFile)));
  EXPECT_EQ(nodejsVfs.xCurrentTime, nullptr);
}

TEST_F(NodejsVfs, OpenWithoutANameFailsBeforeReachingTheHost) {
  NodejsFile file;
  // The fill pattern is neither null nor zero, so the checks below prove that the open wrote these
  // fields itself.
  std::memset(&file, 0xAB, sizeof file);
  int outFlags = -1;
  EXPECT_EQ(nodejsVfsOpen(&nodejsVfs, nullptr, reinterpret_cast<sqlite3_file*>(&file),
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_DELETEONCLOSE, &outFlags),
            SQLITE_IOERR);
  // SQLite calls xClose even after a failed open if the methods pointer is set, so a failure has
  // to leave it null.
  EXPECT_EQ(file.methods, nullptr);
  EXPECT_EQ(file.handle, 0);
  EXPECT_EQ(outFlags, -1);
  EXPECT_FALSE(called(NativeHost::instance().calls(), "r"));
}

TEST_F(NodejsVfs, HostOpenFailureIsCannotOpenAndSendsNoClose) {
  TempFolder folder;
  NativeHost::instance().failOpensWith(-1);
  {
    // The inner scope destroys the connection before the log is read, so a close sent by the
    // destructor would be seen.
    Connection db(folder.file("t.db"));
    EXPECT_EQ(db.openResult(), SQLITE_CANTOPEN);
    EXPECT_EQ(db.lastError(), "unable to open database file");
  }
  auto calls = NativeHost::instance().calls();
  EXPECT_TRUE(called(calls, "r"));
  EXPECT_FALSE(called(calls, "e"));
}

TEST_F(NodejsVfs, OpenStoresHandleNameAndFlags) {
  TempFolder folder;
  std::string name = folder.file("raw.db");
  NodejsFile file;
  std::memset(&file, 0xAB, sizeof file);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
  int outFlags = 0;
  ASSERT_EQ(nodejsVfsOpen(&nodejsVfs, name.c_str(), reinterpret_cast<sqlite3_file*>(&file), flags, &outFlags),
            SQLITE_OK);
  EXPECT_EQ(outFlags, flags);
  EXPECT_GT(file.handle, 0);
  EXPECT_EQ(file.reserved, 0u);
  // Compares addresses, not characters: the file keeps the caller's pointer, so the name must
  // outlive the open file.
  EXPECT_EQ(file.name, name.c_str());
  ASSERT_NE(file.methods, nullptr);
  auto* f = reinterpret_cast<sqlite3_file*>(&file);
  EXPECT_EQ(file.methods->iVersion, 2);
  sqlite3_int64 hint = 1 << 20;
  EXPECT_EQ(file.methods->xFileControl(f, SQLITE_FCNTL_SIZE_HINT, &hint), SQLITE_NOTFOUND);
  EXPECT_EQ(file.methods->xSectorSize(f), 0);
  EXPECT_EQ(file.methods->xDeviceCharacteristics(f), 0);
  char buffer[8];
  std::memset(buffer, 0x55, sizeof buffer);
  // The new file is empty, so the read comes up short. SQLite requires the missing part to be
  // filled with zeros, which the 0x55 pattern makes visible.
  EXPECT_EQ(file.methods->xRead(f, buffer, sizeof buffer, 0), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
  EXPECT_EQ(file.methods->xClose(f), SQLITE_OK);
}

TEST_F(NodejsVfs, FileControlRequestsHaveNoEffect) {
  TempFolder folder;
  Connection db(folder.file("t.db"));
  ASSERT_EQ(db.openResult(), SQLITE_OK);
  ASSERT_EQ(db.exec("CREATE TABLE t(a)"), SQLITE_OK);
  sqlite3_int64 hint = 1 << 20;
  EXPECT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_SIZE_HINT, &hint), SQLITE_NOTFOUND);
  // The hint asks for 1048576 bytes; a smaller file shows that nothing was allocated in advance.
  EXPECT_LT(std::filesystem::file_size(folder.file("t.db")), static_cast<uintmax_t>(hint));
}

TEST_F(NodejsVfs, LoadableExtensionsAreNotSupported) {
  EXPECT_EQ(nodejsVfs.xDlOpen(&nodejsVfs, "libx.so"), nullptr);
  EXPECT_EQ(nodejsVfs.xDlSym(&nodejsVfs, nullptr, "init"), nullptr);
  struct Case {
    int size;
    std::string written;
  };
  // The size includes the terminator: 1 leaves room for the NUL alone, and 10 keeps the nine
  // characters "Loadable ". Four extra bytes behind the stated size reveal a write past it.
  for (const auto& c : std::vector<Case>{{1, ""}, {10, "Loadable "}, {64, "Loadable extensions are not supported"}}) {
    std::vector<char> buffer(static_cast<size_t>(c.size) + 4, 'x');
    nodejsVfsDlError(&nodejsVfs, c.size, buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.written) << c.size;
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'x') << "wrote past " << c.size;
  }
  char untouched[4] = {'x', 'x', 'x', 'x'};
  // With a zero or negative size there is no room even for a terminator, so nothing may be
  // written.
  nodejsVfsDlError(&nodejsVfs, 0, untouched);
  nodejsVfsDlError(&nodejsVfs, -5, untouched);
  EXPECT_EQ(std::string(untouched, 4), "xxxx");
}

TEST_F(NodejsVfs, CurrentTimeIsJulianDayMilliseconds) {
  struct Case {
    double hostMs;
    sqlite3_int64 expected;
  };
  // The Unix epoch in Julian day milliseconds: 2440587.5 days * 86400000.
  const sqlite3_int64 epoch = 210866760000000LL;
  // Fractions are cut toward zero, so -1500.9 gives -1500 where rounding down would give -1501. A
  // NaN clock counts as 0.
  for (const auto& c : std::vector<Case>{{0, epoch},
                                         {1500.9, epoch + 1500},
                                         {-1500.9, epoch - 1500},
                                         {1.7e12, epoch + 1700000000000LL},
                                         {std::nan(""), epoch}}) {
    // The lambda refers to the loop's c, so it must be replaced before c goes away; TearDown drops
    // the last one.
    NativeHost::instance().setClock([&] { return c.hostMs; });
    sqlite3_int64 now = 0;
    EXPECT_EQ(nodejsVfsCurrentTimeInt64(&nodejsVfs, &now), SQLITE_OK);
    EXPECT_EQ(now, c.expected) << c.hostMs;
  }
}

TEST_F(NodejsVfs, EngineClockComesFromTheHost) {
  NativeHost::instance().setClock([] { return 86400000.0; });  // 1970-01-02
  Connection db;
  EXPECT_EQ(db.rows("SELECT date('now')"), (std::vector<std::vector<std::string>>{{"1970-01-02"}}));
}

TEST_F(NodejsVfs, FirstOpenAsksForTheMaximumPathLengthOnce) {
  TempFolder folder;
  // The shutdown makes the next open initialize the library again. The log is cleared afterwards,
  // so it holds only what the two opens cause.
  ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
  NativeHost::instance().clearCalls();
  {
    Connection first(folder.file("a.db"));
    ASSERT_EQ(first.openResult(), SQLITE_OK);
    Connection second(folder.file("b.db"));
    ASSERT_EQ(second.openResult(), SQLITE_OK);
  }
  auto calls = NativeHost::instance().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "f");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "f"), 1);
}

// An open connection that does nothing holds no lock: another connection can change
// the journal mode and checkpoint the whole log meanwhile.
TEST_F(NodejsVfs, IdleConnectionHoldsNoLock) {
  TempFolder folder;
  std::string name = folder.file("t.db");
  {
    Connection setup(name);
    ASSERT_EQ(setup.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1)"), SQLITE_OK) << setup.lastError();
  }
  Connection writer(name);
  // Opened before the journal mode changes and sent no SQL until the last line, whereas idleInWal
  // joins once the log is in use.
  Connection idle(name);
  ASSERT_EQ(idle.openResult(), SQLITE_OK);
  EXPECT_EQ(writer.rows("PRAGMA journal_mode = DELETE"), (std::vector<std::vector<std::string>>{{"delete"}}))
      << writer.lastError();
  EXPECT_EQ(writer.rows("PRAGMA journal_mode = WAL"), (std::vector<std::vector<std::string>>{{"wal"}}));
  Connection idleInWal(name);
  ASSERT_EQ(idleInWal.openResult(), SQLITE_OK);
  ASSERT_EQ(writer.exec("INSERT INTO t VALUES (2), (3)"), SQLITE_OK) << writer.lastError();
  int logFrames = -1, checkpointed = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(writer.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed),
            SQLITE_OK)
      << writer.lastError();
  EXPECT_EQ(logFrames, 0);  // truncated: no reader kept the log alive
  EXPECT_EQ(std::filesystem::file_size(name + "-wal"), 0u);
  // Leaving WAL mode also needs the log to itself, and success removes the -wal file.
  EXPECT_EQ(writer.rows("PRAGMA journal_mode = DELETE"), (std::vector<std::vector<std::string>>{{"delete"}}))
      << writer.lastError();
  EXPECT_FALSE(std::filesystem::exists(name + "-wal"));
  // Its first query comes after the mode switches and must still see 1 + 2 + 3.
  EXPECT_EQ(idle.rows("SELECT sum(a) FROM t"), (std::vector<std::vector<std::string>>{{"6"}}));
}

}  // namespace
