// The database module against Debian's native SQLite on the same statements: inserts
// (one transaction per batch) and selects through an index. The native side runs twice: in
// SQLite's default locking mode (file locks taken and dropped around each autocommit select)
// and in exclusive mode, which like the module's in-memory locks takes none per statement;
// the second is the like-for-like figure. The module runs in both modes too: its storage layer
// hands every lock, size and sync question to the host script, so in the default mode each
// autocommit select crosses into script for its lock and unlock; in exclusive mode the engine
// keeps its lock and asks far less. The module runs
// translated ahead of time, driven from a realm-like script through `aot`, with the
// imports served by a lean host script like a product's (bedrock_bench_host.js) over the
// script's own folder; the native library writes a file in a temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <JavaScriptCore/JavaScript.h>

#include "aot/script/install_aot.h"
#include "native_sqlite.h"
#include "bench_exit.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kPrefilledRows = 10000;
constexpr const char* kValue = bench::NativeDatabase::kValue;

std::string readFile(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The module in a JSC context with `__native.aot`, the bench's host script and the
// statements prepared; run(name, n) calls the script function of that name.
class ModuleDatabase {
 public:
  explicit ModuleDatabase(bench::Locking locking) : context_(JSGlobalContextCreate(nullptr)) {
    JSObjectRef global = JSContextGetGlobalObject(context_);
    JSObjectRef native = JSObjectMake(context_, nullptr, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("__native");
    JSObjectSetProperty(context_, global, name, native, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    tarvo_aot::installAotWebAssembly(context_, native);
    // An object of a class with a call callback that makes no engine call: the engine's
    // floor for one module call, which the module's own calls cannot go below.
    JSClassDefinition callable = kJSClassDefinitionEmpty;
    callable.callAsFunction = &emptyCallback;
    JSClassRef callableClass = JSClassCreate(&callable);
    JSStringRef floorName = JSStringCreateWithUTF8CString("emptyCall");
    JSObjectSetProperty(context_, global, floorName, JSObjectMake(context_, callableClass, nullptr),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(floorName);
    JSClassRelease(callableClass);
    evaluate(readFile(BEDROCK_BENCH_HOST_JS));
    evaluate(
        std::string(
            "var c = open('bench.db');" +
            std::string(locking == bench::Locking::exclusive ? "exec(c.db, 'PRAGMA locking_mode=EXCLUSIVE');" : "") +
            "exec(c.db, 'PRAGMA synchronous=OFF');"
            "exec(c.db, 'CREATE TABLE items(k INTEGER, v TEXT); CREATE INDEX items_k ON items(k)');"
            "function prepare(sql) { var s = newString(sql), out = m.Qa(4); m.G(c.db, s, -1, out, 0);"
            "  var stmt = view().getUint32(out, true); m.Ra(out); return stmt; }"
            "var insert = prepare('INSERT INTO items(k, v) VALUES (?1, ?2)');"
            "var select = prepare('SELECT v FROM items WHERE k = ?1');"
            "var value = newString('") +
        kValue +
        "'); var nextKey = 0;"
        "var begin = newString('BEGIN'), commit = newString('COMMIT');"
        "function inserts(n) { m.K(c.db, begin, 0, 0, 0);"
        "  for (var i = 0; i < n; i++) { m.pa(insert, 1, BigInt(nextKey++)); m.ra(insert, 2, value, -1, 0);"
        "    if (m.H(insert) !== 101) throw new Error('insert'); m.J(insert); }"
        "  m.K(c.db, commit, 0, 0, 0); }"
        "var probe = 0;"
        "function selects(n) { for (var i = 0; i < n; i++) { probe = (probe + 7919) % nextKey;"
        "    m.pa(select, 1, BigInt(probe)); if (m.H(select) !== 100 || !m.ga(select, 0)) throw new Error('select');"
        "    m.J(select); } }"
        // The same loop with each of its four module calls made to emptyCall instead.
        "function floorSelects(n) { for (var i = 0; i < n; i++) { probe = (probe + 7919) % nextKey;"
        "    emptyCall(select, 1, BigInt(probe)); var row = emptyCall(select), text = emptyCall(select, 0);"
        "    if (row === 100 && !text) throw new Error('select');"
        "    emptyCall(select); } }");
  }
  ~ModuleDatabase() {
    tarvo_aot::dropAotRealm(context_);
    JSGlobalContextRelease(context_);
  }

  static JSValueRef emptyCallback(JSContextRef, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[],
                                  JSValueRef*) {
    return function;
  }

  void run(const char* function, int n) { evaluate(std::string(function) + "(" + std::to_string(n) + ")"); }

 private:
  void evaluate(const std::string& script) {
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(context_, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    if (exception) {
      JSStringRef text = JSValueToStringCopy(context_, exception, nullptr);
      std::string message(JSStringGetMaximumUTF8CStringSize(text), '\0');
      message.resize(JSStringGetUTF8CString(text, message.data(), message.size()));
      JSStringRelease(text);
      throw std::runtime_error("benchmark script threw: " + message);
    }
  }

  JSGlobalContextRef context_;
};

void BM_Inserts_Module(benchmark::State& state, bench::Locking locking) {
  ModuleDatabase db(locking);
  for (auto _ : state) db.run("inserts", kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Inserts_NativeSqlite(benchmark::State& state, bench::Locking locking) {
  bench::NativeDatabase db(locking);
  for (auto _ : state) db.inserts(kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_IndexedSelects_Module(benchmark::State& state, bench::Locking locking) {
  ModuleDatabase db(locking);
  db.run("inserts", kPrefilledRows);
  for (auto _ : state) db.run("selects", kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// What of a module select is the engine's crossing floor: the select loop's script with
// its four module calls made to a callback that does nothing.
void BM_IndexedSelects_CrossingFloor(benchmark::State& state) {
  ModuleDatabase db(bench::Locking::exclusive);
  db.run("inserts", kPrefilledRows);
  for (auto _ : state) db.run("floorSelects", kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_IndexedSelects_NativeSqlite(benchmark::State& state, bench::Locking locking) {
  bench::NativeDatabase db(locking);
  db.inserts(kPrefilledRows);
  for (auto _ : state) db.selects(kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK_CAPTURE(BM_Inserts_Module, SharedLocking, bench::Locking::shared);
BENCHMARK_CAPTURE(BM_Inserts_Module, ExclusiveLocking, bench::Locking::exclusive);
BENCHMARK_CAPTURE(BM_Inserts_NativeSqlite, SharedLocking, bench::Locking::shared);
BENCHMARK_CAPTURE(BM_Inserts_NativeSqlite, ExclusiveLocking, bench::Locking::exclusive);
BENCHMARK_CAPTURE(BM_IndexedSelects_Module, SharedLocking, bench::Locking::shared);
BENCHMARK_CAPTURE(BM_IndexedSelects_Module, ExclusiveLocking, bench::Locking::exclusive);
BENCHMARK(BM_IndexedSelects_CrossingFloor);
BENCHMARK_CAPTURE(BM_IndexedSelects_NativeSqlite, SharedLocking, bench::Locking::shared);
BENCHMARK_CAPTURE(BM_IndexedSelects_NativeSqlite, ExclusiveLocking, bench::Locking::exclusive);

}  // namespace

TARVO_BENCHMARK_MAIN()
