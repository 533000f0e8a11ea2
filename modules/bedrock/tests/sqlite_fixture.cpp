/*
 * Gives the tests a database connection and a temporary folder that clean up after themselves.
 * Opening does not assert, so a test can examine a failed open through the stored result.
 */
#include "sqlite_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "nodejs_vfs.h"

namespace bedrock::test {

Connection::Connection(const std::string& name, int flags) {
  openResult_ = bedrockOpenDatabase(name.c_str(), &db_, flags, nullptr);
}

// Unlike sqlite3_close, this accepts statements still open and delays the release until they are
// finalized.
Connection::~Connection() { sqlite3_close_v2(db_); }

int Connection::exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

std::vector<std::vector<std::string>> Connection::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << lastError();
  // A failed prepare skips the loop, and finalizing the null statement is harmless.
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); i++) {
      auto* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return out;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bedrock-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer.
  char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempFolder::~TempFolder() {
  // The error_code overload reports failure without throwing a filesystem error from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace bedrock::test
