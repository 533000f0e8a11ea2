// Debian's SQLite on a file in a temporary folder, with the database bench's statements.
//
// In its default locking mode SQLite takes and drops the file's locks around every statement
// outside a transaction: a few system calls per autocommit select, which the database module,
// whose locks live in memory, never pays. In exclusive mode the connection keeps its lock once
// taken, so the two sides compare on the same work.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

enum class Locking { shared, exclusive };

class NativeDatabase {
 public:
  static constexpr char kValue[] = "a value of some forty bytes, give or take";

  explicit NativeDatabase(Locking locking) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bedrock-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    if (sqlite3_open(path().c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    if (locking == Locking::exclusive) exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("PRAGMA synchronous=OFF; CREATE TABLE items(k INTEGER, v TEXT); CREATE INDEX items_k ON items(k)");
    sqlite3_prepare_v2(db_, "INSERT INTO items(k, v) VALUES (?1, ?2)", -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT v FROM items WHERE k = ?1", -1, &select_, nullptr);
  }
  ~NativeDatabase() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  NativeDatabase(const NativeDatabase&) = delete;
  NativeDatabase& operator=(const NativeDatabase&) = delete;

  std::filesystem::path path() const { return folder_ / "bench.db"; }

  void inserts(int n) {
    exec("BEGIN");
    for (int i = 0; i < n; i++) {
      sqlite3_bind_int64(insert_, 1, nextKey_++);
      sqlite3_bind_text(insert_, 2, kValue, -1, SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(insert_);
    }
    exec("COMMIT");
  }

  void selects(int n) {
    for (int i = 0; i < n; i++) {
      probe_ = (probe_ + 7919) % nextKey_;
      sqlite3_bind_int64(select_, 1, probe_);
      if (sqlite3_step(select_) != SQLITE_ROW || !sqlite3_column_text(select_, 0)) throw std::runtime_error("select");
      sqlite3_reset(select_);
    }
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "failed";
      sqlite3_free(error);
      throw std::runtime_error(std::string(sql) + ": " + message);
    }
  }

  std::filesystem::path folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_int64 nextKey_ = 0;
  sqlite3_int64 probe_ = 0;
};

}  // namespace bench
