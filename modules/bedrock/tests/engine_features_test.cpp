/*
 * Tests the natively built engine through real connections, with NativeHost standing in for the
 * module's imports. It checks the build options, then files, WAL, backup, changesets and the
 * limits on names in SQL. Tests read the host's call log where the outcome alone would not show
 * which path was taken. Both that log and the remembered folders are shared by the whole process,
 * so tests clear what they depend on first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "native_host.h"
#include "sql_chosen_names.h"
#include "sqlite_fixture.h"

namespace {

using bedrock::NativeHost;
using bedrock::test::Connection;
using bedrock::test::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

// Fills an existing one-column table t with 1 to 5000 in a single statement.
const std::string kSeries5000 =
    "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 5000) INSERT INTO t SELECT v FROM n";
const std::string kSeries1000 =
    "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 1000) INSERT INTO t SELECT v FROM n";

// SQLite lists its options without the SQLITE_ prefix, which is why the expected strings have
// none. Only the presence of these entries is checked, so other options may be added freely.
TEST(EngineConfiguration, ReportsTheModuleCompileOptions) {
  Connection db;
  std::vector<std::string> options;
  for (auto& row : db.rows("PRAGMA compile_options")) options.push_back(row[0]);
  for (const char* expected : {"THREADSAFE=0", "TEMP_STORE=3", "OMIT_LOAD_EXTENSION", "MAX_MMAP_SIZE=0",
                               "DEFAULT_PAGE_SIZE=4096", "DEFAULT_SECTOR_SIZE=4096", "DEFAULT_SYNCHRONOUS=2",
                               "DEFAULT_WAL_SYNCHRONOUS=1", "DEFAULT_JOURNAL_SIZE_LIMIT=-1", "DEFAULT_CACHE_SIZE=-2000",
                               "DEFAULT_WAL_AUTOCHECKPOINT=1000", "EXTRA_INIT=bedrock_sqlite_init"})
    EXPECT_NE(std::find(options.begin(), options.end(), expected), options.end()) << expected;
}

TEST(EngineConfiguration, LoadingExtensionsIsNotBuilt) {
  Connection db;
  // The function does not exist at all, which differs from one that exists but is switched off.
  EXPECT_EQ(db.exec("SELECT load_extension('x')"), SQLITE_ERROR);
  EXPECT_EQ(db.lastError(), "no such function: load_extension");
}

TEST(EngineConfiguration, TemporaryTablesLiveInMemory) {
  Connection db;
  // Cleared after the connection is open, so only calls made by the temporary table are counted.
  NativeHost::instance().clearCalls();
  ASSERT_EQ(db.exec("CREATE TEMP TABLE t(a); " + kSeries5000), SQLITE_OK) << db.lastError();
  auto calls = NativeHost::instance().calls();
  // 5000 rows need more than one page, yet the host must not be asked to open a file for them.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "r"), 0);
}

class FileDatabase : public testing::Test {
 protected:
  // The folders live in static storage and would otherwise carry over from the previous test,
  // letting names through that this test expects to be refused.
  void SetUp() override { sqlChosenNamesReset(); }
  TempFolder folder;
};

// The inner scope closes the connection before the file is read directly and opened again, so both
// look at the finished file.
TEST_F(FileDatabase, IsAnSqliteFileOnDisk) {
  {
    Connection db(folder.file("t.db"));
    ASSERT_EQ(db.openResult(), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t(name) VALUES ('a'), ('b')"),
              SQLITE_OK)
        << db.lastError();
    EXPECT_EQ(db.rows("SELECT id, name FROM t ORDER BY id"), (Rows{{"1", "a"}, {"2", "b"}}));
  }
  std::ifstream in(folder.file("t.db"), std::ios::binary);
  std::string header(16, '\0');
  in.read(header.data(), 16);
  // The explicit length keeps the NUL that ends the header; without it the string would stop at 15
  // characters.
  EXPECT_EQ(header, std::string("SQLite format 3\0", 16));
  Connection reopened(folder.file("t.db"));
  EXPECT_EQ(reopened.rows("SELECT count(*) FROM t"), (Rows{{"2"}}));
}

// The reader is declared after the writer and so is destroyed first, which makes the writer's
// close the last one. That close copies the log into the database and deletes it, and the final
// connection must find 1 + 2 + 3 = 6 in the main file.
TEST_F(FileDatabase, WalModeWorksThroughSharedMemory) {
  NativeHost::instance().clearCalls();
  {
    Connection writer(folder.file("w.db"));
    EXPECT_EQ(writer.rows("PRAGMA journal_mode=WAL"), (Rows{{"wal"}}));
    ASSERT_EQ(writer.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2)"), SQLITE_OK) << writer.lastError();
    EXPECT_TRUE(std::filesystem::exists(folder.file("w.db-wal")));
    Connection reader(folder.file("w.db"));
    EXPECT_EQ(reader.rows("SELECT sum(a) FROM t"), (Rows{{"3"}}));
    ASSERT_EQ(writer.exec("INSERT INTO t VALUES (3)"), SQLITE_OK);
    EXPECT_EQ(reader.rows("SELECT sum(a) FROM t"), (Rows{{"6"}}));
  }
  auto calls = NativeHost::instance().calls();
  for (const char* import : {"v", "u", "s"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), import), calls.end()) << import;
  EXPECT_FALSE(std::filesystem::exists(folder.file("w.db-wal")));  // checkpointed and removed at the last close
  Connection again(folder.file("w.db"));
  EXPECT_EQ(again.rows("SELECT sum(a) FROM t"), (Rows{{"6"}}));
}

TEST_F(FileDatabase, BacksUpIntoMemory) {
  Connection source(folder.file("b.db"));
  ASSERT_EQ(source.exec("CREATE TABLE t(a); " + kSeries1000), SQLITE_OK);
  Connection memory(":memory:");
  sqlite3_backup* backup = sqlite3_backup_init(memory.get(), "main", source.get(), "main");
  ASSERT_NE(backup, nullptr);
  // A step of -1 copies all remaining pages at once, so the first call already reports done.
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  // The sum of 1 to 1000 is 1000 * 1001 / 2 = 500500, so a lost or repeated row would show.
  EXPECT_EQ(memory.rows("SELECT count(*), sum(a) FROM t"), (Rows{{"1000", "500500"}}));
}

TEST_F(FileDatabase, SessionChangesetIsInvertedAndApplied) {
  Connection db(folder.file("s.db"));
  ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one')"), SQLITE_OK);
  sqlite3_session* session = nullptr;
  ASSERT_EQ(sqlite3session_create(db.get(), "main", &session), SQLITE_OK);
  // A null table name records every table. Row 1 was inserted before this point, so the changeset
  // holds only its update and the insert of row 2.
  ASSERT_EQ(sqlite3session_attach(session, nullptr), SQLITE_OK);
  ASSERT_EQ(db.exec("INSERT INTO t VALUES (2, 'two'); UPDATE t SET v = 'uno' WHERE id = 1"), SQLITE_OK);
  int size = 0, invertedSize = 0;
  void* changeset = nullptr;
  void* inverted = nullptr;
  ASSERT_EQ(sqlite3session_changeset(session, &size, &changeset), SQLITE_OK);
  // The changeset is a separate buffer that outlives the session. Deleting the session here also
  // keeps it from recording the changes applied below.
  sqlite3session_delete(session);
  ASSERT_GT(size, 0);
  ASSERT_EQ(sqlite3changeset_invert(size, changeset, &invertedSize, &inverted), SQLITE_OK);
  // Aborting on any conflict means SQLITE_OK proves that the rows matched the old values exactly.
  auto onConflict = [](void*, int, sqlite3_changeset_iter*) { return SQLITE_CHANGESET_ABORT; };
  EXPECT_EQ(sqlite3changeset_apply(db.get(), invertedSize, inverted, nullptr, onConflict, nullptr), SQLITE_OK);
  EXPECT_EQ(db.rows("SELECT id, v FROM t ORDER BY id"), (Rows{{"1", "one"}}));
  EXPECT_EQ(sqlite3changeset_apply(db.get(), size, changeset, nullptr, onConflict, nullptr), SQLITE_OK);
  EXPECT_EQ(db.rows("SELECT id, v FROM t ORDER BY id"), (Rows{{"1", "uno"}, {"2", "two"}}));
  // Both buffers were allocated by SQLite and belong to the caller, so they go back through its
  // own free.
  sqlite3_free(changeset);
  sqlite3_free(inverted);
}

// Each refused case checks the disk as well as the result code, since an error returned after the
// file was created would still have let the name through.
TEST_F(FileDatabase, NamesChosenBySqlStayInsideTheFolder) {
  TempFolder elsewhere;
  Connection db(folder.file("main.db"));
  ASSERT_EQ(db.exec("CREATE TABLE t(a); INSERT INTO t VALUES (7)"), SQLITE_OK);
  struct Case {
    std::string sql;
    bool allowed;
    std::string lands;  // the file that must (allowed) or must not appear
  };
  std::string outside = elsewhere.file("stolen.db");
  // Relative names resolve beside main.db, and an absolute one passes when it lies in that folder.
  // "a/../../escaped2.db" shows that a ".." is found in the middle of a name, not just at its
  // start.
  for (const auto& c : std::vector<Case>{
           {"ATTACH 'other.db' AS other", true, folder.file("other.db")},
           {"VACUUM INTO 'copy.db'", true, folder.file("copy.db")},
           {"ATTACH '" + folder.file("abs.db") + "' AS abs", true, folder.file("abs.db")},
           {"ATTACH '" + outside + "' AS outside", false, outside},
           {"VACUUM INTO '" + outside + "'", false, outside},
           {"ATTACH '../escaped.db' AS up", false, (folder.path().parent_path() / "escaped.db").string()},
           {"VACUUM INTO 'a/../../escaped2.db'", false, (folder.path().parent_path() / "escaped2.db").string()},
       }) {
    int rc = db.exec(c.sql);
    if (c.allowed) {
      EXPECT_EQ(rc, SQLITE_OK) << c.sql << ": " << db.lastError();
      EXPECT_TRUE(std::filesystem::exists(c.lands)) << c.sql;
    } else {
      EXPECT_NE(rc, SQLITE_OK) << c.sql;
      EXPECT_FALSE(std::filesystem::exists(c.lands)) << c.sql;
    }
  }
  // The main database must still answer after the refused statements.
  EXPECT_EQ(db.rows("SELECT a FROM main.t"), (Rows{{"7"}}));
}

// An in-memory database leaves no folder behind, so after the reset in SetUp the table is empty
// and even a path in an existing folder is refused. Attaching ":memory:" still works because it
// names no file.
TEST_F(FileDatabase, SqlCannotNameFilesWithoutAHostDatabase) {
  Connection memory(":memory:");
  EXPECT_NE(memory.exec("ATTACH '" + folder.file("x.db") + "' AS x"), SQLITE_OK);
  EXPECT_FALSE(std::filesystem::exists(folder.file("x.db")));
  EXPECT_EQ(memory.exec("ATTACH ':memory:' AS scratch"), SQLITE_OK);
}

}  // namespace
