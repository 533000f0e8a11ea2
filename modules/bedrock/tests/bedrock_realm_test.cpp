// The translated module in a realm, as realm scripts use it through `aot`: the imports
// implemented by the script over a folder of its own, the engine through the exports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "modules/testing/realm_module_fixture.h"

namespace {

// Returns the text of the script that supplies the module's imports and the helpers the cases
// call, such as open, exec, rows and header. A file that cannot be opened yields an empty string,
// so a wrong BEDROCK_SCRIPT_DIR shows up as failing cases rather than as an error here.
std::string folderHost() {
  std::ifstream in(BEDROCK_SCRIPT_DIR "/folder_host.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using BedrockModule = tarvo::modules::testing::RealmModuleTest;

// Pins the names that scripts bind to. The import list is sorted before it is compared, so only
// the set of names matters there, while the exports are checked by total and by position: a change
// in their order fails even when every name survives.
TEST_F(BedrockModule, ImportsAndExportsAreTheInterfaceScriptsBindTo) {
  auto realm = start("bedrock", 1, folderHost());
  // 256 pages of 65536 bytes are 16 MiB. In the stack case the stack pointer is saved first and
  // put back afterwards; from a pointer that is a multiple of 16, a request for 20 bytes has to
  // move it down by 32 to stay aligned.
  expectAll(
      realm,
      {
          {"imports", "JSON.parse(aot.imports(aot.module('bedrock'))).map(i => i.module + '.' + i.name).sort().join()",
           "a.A,a.B,a.C,a.a,a.b,a.c,a.d,a.e,a.f,a.g,a.h,a.i,a.j,a.k,a.l,a.m,a.n,a.o,a.p,a.q,a.r,a.s,a.t,a.u,a.v,a.w,"
           "a.x,a.y,a.z"},
          {"exports",
           "var e = JSON.parse(aot.exports(aot.module('bedrock'))); e.length + ':' + e[0].name + '.' + "
           "e[0].kind + ':' + e[69].name + '.' + e[69].kind + ':' + e[73].name",
           "74:D.memory:Sa.table:Wa"},
          {"memory starts at 256 pages", "memory().byteLength / 65536", "256"},
          {"stack alloc rounds down to 16",
           "var sp = m.Wa(); var at = m.Va(20); m.Ua(sp); (sp - at >= 20) + ':' + "
           "(at % 16) + ':' + (m.Wa() === sp)",
           "true:0:true"},
      });
}

// Follows one database from creation through closing to reopening, to show that the rows reach the
// script's files and do not merely live in the connection.
TEST_F(BedrockModule, CreatesInsertsAndSelectsInAFileOfTheFolder) {
  auto realm = start("bedrock", 1, folderHost());
  // The cases build on each other: variables such as t are declared in one script and used in
  // later ones, so their order matters. The header is compared with its closing NUL, which is part
  // of the 16 bytes at the start of an SQLite file. An empty handles map after closing shows that
  // no file was left open.
  expectAll(
      realm,
      {
          {"open", "calls = []; var t = open('t.db'); t.rc + ':' + calls[0]", "0:f"},
          {"create and insert",
           "exec(t.db, \"CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items(name) VALUES ('one'), "
           "('two')\")",
           "0"},
          {"select", "rows(t.db, 'SELECT id, name FROM items ORDER BY id')", "1|one;2|two"},
          {"file header", "header('t.db')", std::string("SQLite format 3") + '\0'},
          {"file name", "readString(m.Ia(t.db, newString('main')))", "/tmp/bedrock/t.db"},
          {"closed", "m.Ba(t.db) + ':' + handles.size", "0:0"},
          {"reopened", "t = open('t.db'); rows(t.db, 'SELECT count(*) FROM items')", "2"},
      });
}

// Two connections to one file have to agree through the shared index, so the reader sees a commit
// that is still in the log.
TEST_F(BedrockModule, WalModeWorksThroughTheSharedMemoryImports) {
  auto realm = start("bedrock", 1, folderHost());
  // The sums show it: 1 + 2 gives 3, and after the writer adds 3 the open reader gets 6. The
  // reader is closed before the writer; SQLite checkpoints and deletes the log when the last
  // connection goes, which also leaves no shared memory behind.
  expectAll(
      realm,
      {
          {"journal mode", "var w = open('w.db'); rows(w.db, 'PRAGMA journal_mode=WAL')", "wal"},
          {"write", "calls = []; exec(w.db, 'CREATE TABLE t(a); INSERT INTO t VALUES (1), (2)')", "0"},
          {"through shared memory",
           "['v', 'u'].every(name => calls.includes(name)) + ':' + files.has(FOLDER + 'w.db-wal')", "true:true"},
          {"second connection reads", "var r = open('w.db'); rows(r.db, 'SELECT sum(a) FROM t')", "3"},
          {"sees later writes", "exec(w.db, 'INSERT INTO t VALUES (3)'); rows(r.db, 'SELECT sum(a) FROM t')", "6"},
          {"closing checkpoints and removes the log",
           "m.Ba(r.db); m.Ba(w.db); files.has(FOLDER + 'w.db-wal') + ':' + shm.size", "false:0"},
      });
}

// Opening reads nothing: an idle connection holds no lock, so another one can leave WAL
// mode and checkpoint the whole log.
TEST_F(BedrockModule, AnIdleConnectionHoldsNoLock) {
  // Guards the reason bedrockFts5ApiOf looks the function up directly instead of running a SELECT.
  auto realm = start("bedrock", 1, folderHost());
  // Two connections are open but only one locked handle is expected: w has used the database in
  // WAL mode and keeps its shared lock, while idle has read nothing yet. The checkpoint row is
  // busy, log frames and checkpointed frames, so 0|0|0 means it was not blocked and the log is now
  // empty. Leaving WAL mode needs the file exclusively, which a lock held by idle would prevent.
  // Its later read still works and gives 1 + 2 + 3 = 6.
  expectAll(
      realm,
      {
          {"wal database",
           "var w = open('i.db'); rows(w.db, 'PRAGMA journal_mode=WAL') + ':' + "
           "exec(w.db, 'CREATE TABLE t(a); INSERT INTO t VALUES (1)')",
           "wal:0"},
          {"idle connection",
           "var idle = open('i.db');"
           "function lockedHandles() { var n = 0; for (var [id, o] of handles)"
           "  if (o.name === FOLDER + 'i.db' && o.level > 0) n++; return n; }"
           "idle.rc + ':' + lockedHandles()",
           "0:1"},
          {"log grows", "exec(w.db, 'INSERT INTO t VALUES (2), (3)') + ':' + (files.get(FOLDER + 'i.db-wal').size > 0)",
           "0:true"},
          {"checkpoint truncates the log",
           "rows(w.db, 'PRAGMA wal_checkpoint(TRUNCATE)') + ':' + files.get(FOLDER + 'i.db-wal').size", "0|0|0:0"},
          {"leaves WAL mode", "rows(w.db, 'PRAGMA journal_mode = DELETE') + ':' + files.has(FOLDER + 'i.db-wal')",
           "delete:false"},
          {"idle connection reads", "rows(idle.db, 'SELECT sum(a) FROM t') + ':' + m.Ba(idle.db) + ':' + m.Ba(w.db)",
           "6:0:0"},
      });
}

// Exercises exports that hand results back through pointers, which a script has to read out of the
// module's memory itself.
TEST_F(BedrockModule, BacksUpIntoMemoryAndInvertsAChangeset) {
  auto realm = start("bedrock", 1, folderHost());
  // The 8 bytes at out serve as two 32-bit slots and are reused, so each script copies the values
  // out before the next call overwrites them. 101 is SQLite's "done" result for a backup step. The
  // inverted changeset takes the table back to the single row 'one'; applying the original one
  // then brings back 'uno' and 'two', which shows that both directions work on the same data.
  expectAll(
      realm,
      {
          {"source",
           "var s = open('s.db'); exec(s.db, \"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); "
           "INSERT INTO t VALUES (1, 'one')\")",
           "0"},
          {"backup",
           "var mem = open(':memory:'); var main = newString('main');"
           "var b = m.M(mem.db, main, s.db, main); (b !== 0) + ':' + m.N(b, -1) + ':' + m.O(b)",
           "true:101:0"},
          {"copied", "rows(mem.db, 'SELECT id, v FROM t')", "1|one"},
          {"session",
           "var out = m.Qa(8); m.Ja(s.db, main, out); var session = view().getUint32(out, true);"
           "m.La(session, 0) + ':' + exec(s.db, \"INSERT INTO t VALUES (2, 'two'); UPDATE t SET v = 'uno' "
           "WHERE id = 1\")",
           "0:0"},
          {"changeset",
           "var rc = m.Ma(session, out, out + 4); var size = view().getInt32(out, true);"
           "var changeset = view().getUint32(out + 4, true); m.Ka(session); rc + ':' + (size > 0)",
           "0:true"},
          {"inverted",
           "rc = m.Oa(size, changeset, out, out + 4); var isize = view().getInt32(out, true);"
           "var inverted = view().getUint32(out + 4, true); rc + ':' + (isize > 0)",
           "0:true"},
          {"applied", "m.Pa(s.db, isize, inverted, 0, 0, 0) + ':' + rows(s.db, 'SELECT id, v FROM t ORDER BY id')",
           "0:1|one"},
          {"reapplied", "m.Pa(s.db, size, changeset, 0, 0, 0) + ':' + rows(s.db, 'SELECT id, v FROM t ORDER BY id')",
           "0:1|uno;2|two"},
      });
}

// Calls the open method of nodejsVfs directly through the function table, since this reaches the
// null name without going through the engine.
TEST_F(BedrockModule, OpeningWithoutANameFailsBeforeTheHost) {
  auto realm = start("bedrock", 1, folderHost());
  // The offsets follow the wasm32 layout of sqlite3_vfs, where the fields before these take 4
  // bytes each: the name is at 16 and the open method at 24. The file object is 16 bytes, the size
  // of NodejsFile, and its first word is the methods pointer. It must read 0 after both failures,
  // or the engine would send a close for a file that never opened. Flags 6 are read-write plus
  // create; 2 leaves out create, so the absent file gives 14 (cannot open), while the null name
  // gives 10 (I/O error).
  expectAll(
      realm,
      {
          {"the file system record",
           "var t = open('t.db'); (lastVfs !== 0) + ':' + readString(view().getUint32(lastVfs + 16, true))",
           "true:nodejs"},
          {"its open, unnamed",
           "var xOpen = aot.tableGet(m.Sa, view().getUint32(lastVfs + 24, true)); var file = m.Qa(16);"
           "calls = []; xOpen(lastVfs, 0, file, 6, 0) + ':' + calls.includes('r') + ':' + view().getUint32(file, true)",
           "10:false:0"},
          {"a host open failure",
           "var missing = newString('/tmp/bedrock/none.db');"
           "xOpen(lastVfs, missing, file, 2, 0) + ':' + view().getUint32(file, true)",
           "14:0"},
      });
}

TEST_F(BedrockModule, CRuntimeServicesComeFromTheHost) {
  auto realm = start("bedrock", 1, folderHost());
  // The 32 MiB request is larger than the 16 MiB the memory starts with, so it cannot succeed
  // without growth. The two local times expect a host zone equal to UTC, and the recorded "nmm"
  // shows one call that is not repeated for the second conversion. Exit status 142 is 128 plus 14,
  // the number of the alarm signal.
  expectAll(
      realm,
      {
          {"memory grows through the host",
           "calls = []; var before = memory().byteLength; var big = m.Qa(32 << 20);"
           "(big !== 0) + ':' + calls.includes('l') + ':' + (memory().byteLength >= big + (32 << 20)) + ':' + (memory().byteLength > before)",
           "true:true:true:true"},
          {"local time asks for the zone once, first",
           "var t = open(':memory:'); calls = []; rows(t.db, \"SELECT datetime(0, 'unixepoch', 'localtime')\") + ':' +"
           "rows(t.db, \"SELECT datetime(60, 'unixepoch', 'localtime')\") + ':' +"
           "calls.filter(c => c === 'n' || c === 'm').join('')",
           "1970-01-01 00:00:00:1970-01-01 00:01:00:nmm"},
          {"an alarm without a handler ends the program",
           "calls = []; var ended = ''; try { m.Ta(0, 0); } catch (e) { ended = e.message; } ended + ':' + calls.join('')",
           "exit 142:kji"},
      });
}

// Checks the module's own tokenizers through real FTS5 tables, then the limits on names in SQL.
TEST_F(BedrockModule, TokenizersAndFolderLimits) {
  auto realm = start("bedrock", 1, folderHost());
  // Highlighting shows the source offsets: the brackets must fall around the original text, with
  // tags and entities left in place. Table cells and line breaks separate words, so
  // "versionchanges" finds nothing, while an inline tag does not, so "unbelievable" matches across
  // it. The relative ATTACH lands beside t.db. "../up.db" is refused for its ".." segment and
  // "/etc/copy.db" for lying in no remembered folder; both give 14 and create no file.
  expectAll(
      realm,
      {
          {"trigram",
           "var t = open('t.db'); exec(t.db, \"CREATE VIRTUAL TABLE f USING fts5(body, "
           "tokenize='better_trigram'); INSERT INTO f VALUES ('abcd'), ('日本語')\");"
           "rows(t.db, \"SELECT highlight(f, 0, '[', ']') FROM f WHERE f MATCH 'bcd' OR f MATCH '本'\")",
           "a[bcd];日[本]語"},
          {"html",
           "exec(t.db, \"CREATE VIRTUAL TABLE h USING fts5(body, tokenize='html unicode61');"
           "INSERT INTO h VALUES ('<p>Hello</p><p>World</p>'), ('Tom &amp; Jerry')\");"
           "rows(t.db, \"SELECT highlight(h, 0, '[', ']') FROM h WHERE h MATCH 'world OR jerry'\")",
           "<p>Hello</p><p>[World]</p>;Tom &amp; [Jerry]"},
          {"html words end at cells and line breaks",
           "exec(t.db, \"INSERT INTO h VALUES ('<th>Version</th><th>Changes</th>'), ('x<br>y'), "
           "('<td>c1</td><td>c2</td>'), ('un<i>believ</i>able')\");"
           "rows(t.db, \"SELECT highlight(h, 0, '[', ']') FROM h WHERE h MATCH 'changes OR y OR c2 OR unbelievable'\")"
           " + ':' + rows(t.db, \"SELECT count(*) FROM h WHERE h MATCH 'versionchanges OR xy OR c1c2'\")",
           "<th>Version</th><th>[Changes]</th>;x<br>[y];<td>c1</td><td>[c2]</td>;[un<i>believ</i>able]:0"},
          {"attach beside", "exec(t.db, \"ATTACH 'other.db' AS other\") + ':' + files.has(FOLDER + 'other.db')",
           "0:true"},
          {"attach above", "exec(t.db, \"ATTACH '../up.db' AS up\") + ':' + files.has('/tmp/up.db')", "14:false"},
          {"vacuum elsewhere", "exec(t.db, \"VACUUM INTO '/etc/copy.db'\") + ':' + files.has('/etc/copy.db')",
           "14:false"},
      });
}

}  // namespace
