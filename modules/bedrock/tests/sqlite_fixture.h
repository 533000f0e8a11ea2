// Small helpers over the native build of the database module for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sqlite3.h"

namespace bedrock::test {

// An open connection, closed at the end of the scope.
class Connection {
 public:
  explicit Connection(const std::string& name = ":memory:", int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  int openResult() const { return openResult_; }

  // Runs SQL; returns the engine's result code (the error text goes to lastError()).
  int exec(const std::string& sql);
  // Rows of the query, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  std::string lastError() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
  int openResult_ = 0;
};

// A private temporary folder, removed at the end of the scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace bedrock::test
