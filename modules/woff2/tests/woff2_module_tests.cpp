// The wasm32 build, translated ahead of time, as realm scripts use it through `aot`:
// inputs allocated with the module's malloc, codec_run, the result copied out, released.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "aot/host/module_hash.h"
#include "font_fixture.h"
#include "modules/testing/realm_module_fixture.h"
#include "realm/host/native_text.h"

namespace tarvo::woff2codec::testing {
namespace {

// Base64 has no quotes or backslashes, so the font bytes can stand inside the single-quoted script
// literals that helpers builds.
std::string base64(const Bytes& bytes) { return tarvo::realm::base64Encode(bytes); }

// The scripts' side: WASI functions that only record, a memory-growth counter, and
// helpers to pass bytes in and copy results out.
std::string helpers() {
  // The globals set here are shared by the rows of a test. heap makes a new view at each call, and
  // copyIn calls it only after malloc: growth can replace the buffer and leave an earlier view
  // stale. run frees its input copy but leaves the result with the module, and slice copies it out
  // because a later run can free it. A returned address of 0 gives null as the fourth item. u32
  // reads big-endian: bytes 0, 1, 0, 2 give 65538, and >>> 0 keeps values from 0x80000000 up
  // positive.
  return "var aot = __native.aot;"
         "var growths = [], exits = [], written = '';"
         "var wasi = {"
         "  proc_exit: code => { exits.push(code); throw new Error('exit ' + code); },"
         "  fd_write: (fd, iovs, count, out) => 8, fd_close: fd => 0, fd_seek: (fd, offset, whence, out) => 0 };"
         "function codecInstance() {"
         "  var codec = aot.instantiate(aot.module('woff2'), { wasi_snapshot_preview1: wasi,"
         "    env: { emscripten_notify_memory_growth: index => growths.push(index) } });"
         "  codec._initialize(); return codec; }"
         "var codec = codecInstance();"
         "function heap() { return new Uint8Array(aot.memoryBuffer(codec.memory)); }"
         "function copyIn(bytes) { var at = codec.malloc(bytes.length); heap().set(bytes, at); return at; }"
         // run(input, op, limit, quality, transforms): [returned address, status, size, copy of the result]
         "function run(input, op, limit, quality, transforms) {"
         "  var at = copyIn(input);"
         "  var result = codec.codec_run(at, input.length, op, limit, quality || 0, transforms || 0, 0, 0, 0, 0, 0, 0);"
         "  codec.free(at);"
         "  var size = codec.codec_size();"
         "  return [result, codec.codec_status(), size, result ? heap().slice(result, result + size) : null]; }"
         "function same(a, b) { if (a.length !== b.length) return false;"
         "  for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false; return true; }"
         "function u32(b, at) { return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0; }"
         // The tables of an sfnt by tag, less head (its checksum adjustment follows the layout).
         "function tables(font) { var out = {}, count = font[4] << 8 | font[5];"
         "  for (var i = 0; i < count; i++) { var r = 12 + 16 * i;"
         "    var tag = String.fromCharCode(font[r], font[r + 1], font[r + 2], font[r + 3]);"
         "    if (tag !== 'head') out[tag] = font.slice(u32(font, r + 8), u32(font, r + 8) + u32(font, r + 12)); }"
         "  return out; }"
         // Tables as the source has them, but glyf and loca as the reference round trip has them
         // (the encoder rewrites glyphs in its own normal form).
         "function sameTables(font, source, reference) { var t = tables(font), ts = tables(source), tr = tables(reference);"
         "  var keys = Object.keys(t).sort(); if (keys.join() !== Object.keys(ts).sort().join()) return 'tags differ';"
         "  for (var k of keys) if (!same(t[k], (k === 'glyf' || k === 'loca' ? tr : ts)[k])) return 'table ' + k + ' differs';"
         "  return 'same ' + keys.length; }"
         "var woff2 = __native.b64decode('" +
         base64(compressedFont()) + "');var decoded = __native.b64decode('" + base64(decodedFont()) +
         "');var source = __native.b64decode('" + base64(sourceFont()) + "');";
}

using Woff2Module = tarvo::modules::testing::RealmModuleTest;

// Compares the interface from three sides: the section listing of the wasm file, the descriptor of
// the translated module, and what a script sees through aot. A change to the module's imports or
// exports has to be made in the expectations of each.
TEST_F(Woff2Module, ImportsAndExportsAreTheInterfaceScriptsBindTo) {
  const tarvo_aot::AotModuleDescriptor* module = tarvo_aot::findModuleByName("woff2");
  ASSERT_NE(module, nullptr);
  const Bytes installed = readFile(TARVO_BUILD_DIR "/share/tarvo/modules/woff2.wasm");
  // Ties the translated code to the installed file: if one is rebuilt without the other, the
  // hashes differ and the checks below would describe two different modules.
  EXPECT_EQ(std::string(module->hash), tarvo_aot::sha256ModuleHash(installed.data(), installed.size()));
  // As wasm-objdump lists the file: five imports, eleven exports, a memory of 256 pages
  // that may grow to 32768.
  const Bytes listing = readFile(WOFF2_WASM_SECTIONS);
  const std::string sections(listing.begin(), listing.end());
  // Each piece has to occur word for word, line breaks included. The counts catch an added import
  // or export that the name checks alone would miss. With 64 KiB pages, 256 pages are 16 MiB and
  // 32768 are 2 GiB.
  for (const char* line : {"Import[5]:\n", "Export[11]:\n", "Memory[1]:\n - memory[0] pages: initial=256 max=32768\n",
                           " - memory[0] -> \"memory\"\n", " - table[0] -> \"__indirect_function_table\"\n"}) {
    EXPECT_NE(sections.find(line), std::string::npos) << line;
  }

  // A set, so the order of the imports in the descriptor does not matter.
  std::set<std::string> signatures;
  for (size_t i = 0; i < module->importCount; ++i) {
    const tarvo_aot::AotImportEntry& entry = module->imports[i];
    // A missing signature becomes "-", because appending a null pointer to a std::string is
    // undefined.
    signatures.insert(std::string(entry.module) + "." + entry.field + " " + (entry.signature ? entry.signature : "-"));
  }
  EXPECT_EQ(signatures,
            (std::set<std::string>{"env.emscripten_notify_memory_growth i:", "wasi_snapshot_preview1.proc_exit i:",
                                   "wasi_snapshot_preview1.fd_write iiii:i", "wasi_snapshot_preview1.fd_close i:i",
                                   "wasi_snapshot_preview1.fd_seek iIii:i"}));

  auto realm = start("woff2", 1, helpers());
  // Both lists are sorted before joining, so only names and kinds count; underscores sort before
  // small letters, which puts __indirect_function_table first. The stack row moves the pointer
  // down by 64 bytes, reads it back and restores it, since later calls into the module use the
  // same stack.
  expectAll(
      realm,
      {
          {"imports",
           "JSON.parse(aot.imports(aot.module('woff2'))).map(i => i.module + '.' + i.name + ':' + i.kind).sort().join()",
           "env.emscripten_notify_memory_growth:function,wasi_snapshot_preview1.fd_close:function,"
           "wasi_snapshot_preview1.fd_seek:function,wasi_snapshot_preview1.fd_write:function,"
           "wasi_snapshot_preview1.proc_exit:function"},
          {"exports", "JSON.parse(aot.exports(aot.module('woff2'))).map(e => e.name + ':' + e.kind).sort().join()",
           "__indirect_function_table:table,_emscripten_stack_restore:function,_initialize:function,"
           "codec_release:function,codec_run:function,codec_size:function,codec_status:function,"
           "emscripten_stack_get_current:function,free:function,malloc:function,memory:memory"},
          {"memory starts at 256 pages", "aot.memoryBuffer(codec.memory).byteLength / 65536", "256"},
          {"the stack pointer can be set and read",
           "var sp = codec.emscripten_stack_get_current(); codec._emscripten_stack_restore(sp - 64);"
           "var moved = codec.emscripten_stack_get_current(); codec._emscripten_stack_restore(sp); (sp - moved) + ':' +"
           "(codec.emscripten_stack_get_current() === sp)",
           "64:true"},
      });
}

// The limit is inclusive: a result of exactly that many bytes passes, and one byte less of room
// gives address 0, status 128 and size 0.
TEST_F(Woff2Module, DecodingStopsAtTheCallersLimit) {
  auto realm = start("woff2", 1, helpers());
  // The rows depend on their order: the third reuses r from the first, and the last reads the size
  // and status left by the successful run just before it. Releasing the result must not reset
  // either.
  expectAll(
      realm,
      {
          {"one byte short", "var r = run(woff2, 2, decoded.length - 1); r.slice(0, 3).join()", "0,128,0"},
          {"no room", "run(woff2, 2, 0).slice(0, 3).join()", "0,128,0"},
          {"exactly the decoded size",
           "r = run(woff2, 2, decoded.length); (r[0] > 0) + ':' + r[1] + ':' + (r[2] === decoded.length) + ':' +"
           "same(r[3], decoded)",
           "true:0:true:true"},
          {"release keeps size and status", "codec.codec_release(); codec.codec_size() + ':' + codec.codec_status()",
           std::to_string(decodedFont().size()) + ":0"},
      });
}

TEST_F(Woff2Module, EncodedFontsDecodeToTheSameTables) {
  auto realm = start("woff2", 1, helpers());
  // Operation 1 encodes and operation 2 decodes. e[3] is a script-side copy, so it can be passed
  // in again even though the module reuses its own memory. The count 17 leaves out head, which
  // tables skips. The last row shows that the limit binds encoding too: 1000 bytes are too few for
  // this font, with the same 0, 128, 0 as a decode that does not fit.
  expectAll(
      realm,
      {
          {"encode",
           "var e = run(source, 1, 0xffffffff, 11, 1); e[1] + ':' + String.fromCharCode.apply(null, e[3].slice(0, 4))",
           "0:wOF2"},
          {"decode it again", "var d = run(e[3], 2, 0xffffffff); d[1] + ':' + sameTables(d[3], source, decoded)",
           "0:same 17"},
          {"encoding past the limit", "run(source, 1, 1000, 5, 1).slice(0, 3).join()", "0,128,0"},
      });
}

// A damaged font gives status 2 and an unknown operation status 6. Address and size are 0 in both
// cases, so a script cannot pick up the size of an earlier result.
TEST_F(Woff2Module, FailuresReturnZeroSayWhyAndFreeTheResult) {
  auto realm = start("woff2", 1, helpers());
  // The damaged row changes bytes 100 to 399 and leaves the start of the file alone, so the
  // failure comes later than a wrong signature. Its bad stays set for the last row, where 60
  // rounds pair a good run with a failing one. growths is emptied before them, but the page count
  // covers the whole test.
  expectAll(
      realm,
      {
          {"no signature", "var bad = woff2.slice(); bad[0] = 0; run(bad, 2, 0xffffffff).slice(0, 3).join()", "0,2,0"},
          {"damaged",
           "bad = woff2.slice(); for (var i = 100; i < 400; i++) bad[i] ^= 0xa5;"
           "run(bad, 2, 0xffffffff).slice(0, 3).join()",
           "0,2,0"},
          {"unknown operation after a result",
           "run(woff2, 2, 0xffffffff); run(woff2, 3, 0xffffffff).slice(0, 3).join()", "0,6,0"},
          {"operation 0", "run(woff2, 0, 0xffffffff).slice(0, 3).join()", "0,6,0"},
          // Each failed run frees the result before it: 60 decoded fonts would not fit in the
          // 16 MiB the module starts with, so a leak would make it grow.
          {"no leak across failures",
           "growths = []; for (var n = 0; n < 60; n++) { run(woff2, 2, 0xffffffff); run(bad, 2, 0xffffffff); }"
           "growths.length + ':' + aot.memoryBuffer(codec.memory).byteLength / 65536",
           "0:256"},
      });
}

TEST_F(Woff2Module, GrowingItsMemoryTellsTheScripts) {
  auto realm = start("woff2", 1, helpers());
  // 20 << 20 is 20971520 bytes, more than the 16 MiB at the start, so this malloc has to grow the
  // memory. The expected 0 is the index passed to the callback, and a second call would make it
  // "0,0". Decoding afterwards shows that addresses and fresh views still agree.
  expectAll(realm, {
                       {"a large allocation",
                        "growths = []; var big = codec.malloc(20 << 20); (big > 0) + ':' + growths.join()", "true:0"},
                       {"the memory holds it", "aot.memoryBuffer(codec.memory).byteLength >= big + (20 << 20)", "true"},
                       {"decoding still works", "run(woff2, 2, 0xffffffff)[1]", "0"},
                   });
}

}  // namespace
}  // namespace tarvo::woff2codec::testing
