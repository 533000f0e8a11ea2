// The wasm32 build, translated ahead of time, as realm scripts use it through
// `aot`: the source written with the module's malloc, a compile export, the
// result read through the getters, the record and the source freed. The
// validation import is served natively by Dawn.
#include "compile_fixture.h"
#include "validation_provider.h"
#include "modules/testing/realm_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Escapes a source for a script string literal.
std::string quoted(const std::string& text) {
  // A raw line break would end a script string literal with a syntax error, and a bare quote or
  // backslash would change its meaning. Other characters pass through unchanged.
  std::string out = "'";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\'' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "'";
}

// The scripts' side: the heap grows on the allocator's request, and compile()
// answers [ok, wgsl, metadata, error, diagnostic count, first diagnostic].
std::string helpers() {
  // The constructors run only after `msl` is assigned, because the resize callback reads
  // msl.memory. Growing a wasm memory detaches its old ArrayBuffer, so heap() makes a new view on
  // each call and copyIn takes one only after malloc. The callback grows in 65536-byte pages,
  // rounded up, and answers 1 for success. escape and unescape carry the text through UTF-8. The
  // source is freed as soon as the compile returns, and read() copies every field into script
  // values before it frees the record.
  return "var aot = __native.aot, resizes = [];"
         "var msl = aot.instantiate(aot.module('metalmsl'), { env: { emscripten_resize_heap: size => {"
         "  resizes.push(size); var have = aot.memoryBuffer(msl.memory).byteLength;"
         "  if (size > have) aot.memoryGrow(msl.memory, Math.ceil((size - have) / 65536)); return 1; } } });"
         "msl.__wasm_call_ctors();"
         "function heap() { return new Uint8Array(aot.memoryBuffer(msl.memory)); }"
         "function text(at, length) { var h = heap(), s = '';"
         "  if (length === undefined) { length = 0; while (h[at + length]) ++length; }"
         "  for (var i = 0; i < length; ++i) s += String.fromCharCode(h[at + i]);"
         "  return decodeURIComponent(escape(s)); }"
         "function copyIn(source) { var bytes = unescape(encodeURIComponent(source)), at = msl.malloc(bytes.length + 1);"
         "  var h = heap(); for (var i = 0; i < bytes.length; ++i) h[at + i] = bytes.charCodeAt(i);"
         "  h[at + bytes.length] = 0; return at; }"
         "function read(r) { var out = [msl.msl_result_ok(r), text(msl.msl_result_wgsl(r), msl.msl_result_wgsl_len(r)),"
         "  text(msl.msl_result_mir(r), msl.msl_result_mir_len(r)), text(msl.msl_result_error(r)),"
         "  msl.msl_result_diagnostic_count(r),"
         "  msl.msl_result_diagnostic_line(r, 0) + ':' + msl.msl_result_diagnostic_column(r, 0) + '-' +"
         "  msl.msl_result_diagnostic_end_line(r, 0) + ':' + msl.msl_result_diagnostic_end_column(r, 0) + ' ' +"
         "  msl.msl_result_diagnostic_severity(r, 0) + ' ' + text(msl.msl_result_diagnostic_message(r, 0))];"
         "  msl.msl_result_free(r); return out; }"
         "function compile(source) { var at = copyIn(source), r = msl.msl_compile_wasm(at, 0); msl.free(at); return read(r); }"
         "function compileKernel(source, x, y, z) { var at = copyIn(source);"
         "  var r = msl.msl_compile_compute_wasm(at, 0, x, y, z); msl.free(at); return read(r); }";
}

// Shared by several tests, so both builds get the same text. length_squared has no WGSL builtin of
// that name, so the kernel is not a plain word-for-word translation.
const char kKernel[] =
    "#include <metal_stdlib>\nusing namespace metal;\n"
    "kernel void scale(device const float* a [[buffer(0)]], device float* b [[buffer(1)]],\n"
    "                  constant float& s [[buffer(2)]], uint gid [[thread_position_in_grid]]) {\n"
    "    b[gid] = a[gid] * s + length_squared(float2(a[gid], 1.0));\n}\n";

using MetalMslModule = tarvo::modules::testing::RealmModuleTest;

// Pins the module's interface by exact comparison: an import or export added, dropped or renamed
// fails the test. The lists are sorted before joining, so their order in the module does not
// matter.
TEST_F(MetalMslModule, ImportsAndExportsAreTheInterfaceScriptsBindTo) {
  auto realm = start("metalmsl", 1, helpers());
  // The stack grows downwards and the result is rounded down to 16: with sp at 1024, 20 bytes give
  // (1024 - 20) & ~15 = 992. For record 0 the ok getter answers 0, the text is empty and the free
  // call returns nothing, which join() turns into "0,,".
  expectAll(
      realm,
      {
          {"imports",
           "JSON.parse(aot.imports(aot.module('metalmsl'))).map(i => i.module + '.' + i.name + ':' + i.kind).sort().join()",
           "env.emscripten_resize_heap:function,env.tarvo_validate_wgsl:function"},
          {"exports", "JSON.parse(aot.exports(aot.module('metalmsl'))).map(e => e.name + ':' + e.kind).sort().join()",
           "__indirect_function_table:table,__wasm_call_ctors:function,_emscripten_stack_alloc:function,"
           "_emscripten_stack_restore:function,emscripten_stack_get_current:function,free:function,"
           "malloc:function,memory:memory,msl_compile_compute_wasm:function,msl_compile_wasm:function,"
           "msl_lex_column:function,msl_lex_count:function,msl_lex_free_wasm:function,msl_lex_kind:function,"
           "msl_lex_length:function,msl_lex_line:function,msl_lex_offset:function,msl_lex_wasm:function,"
           "msl_result_diagnostic_column:function,msl_result_diagnostic_count:function,"
           "msl_result_diagnostic_end_column:function,msl_result_diagnostic_end_line:function,"
           "msl_result_diagnostic_line:function,msl_result_diagnostic_message:function,"
           "msl_result_diagnostic_severity:function,msl_result_error:function,msl_result_free:function,"
           "msl_result_mir:function,msl_result_mir_len:function,msl_result_ok:function,"
           "msl_result_wgsl:function,msl_result_wgsl_len:function,msl_semantic_tokens_wasm:function"},
          {"the stack allocates 16-byte aligned and restores",
           "var sp = msl.emscripten_stack_get_current(); var at = msl._emscripten_stack_alloc(20);"
           "var ok = at === ((sp - 20) & ~15) && msl.emscripten_stack_get_current() === at;"
           "msl._emscripten_stack_restore(sp); ok && msl.emscripten_stack_get_current() === sp",
           "true"},
          {"getters of no record",
           "[msl.msl_result_ok(0), text(msl.msl_result_wgsl(0)), msl.msl_result_free(0)].join()", "0,,"},
      });
}

// Compiles one kernel with both builds and requires equal WGSL and metadata text, so output that
// differs between the native and the wasm32 build is caught here.
TEST_F(MetalMslModule, KernelCompilesToTheSameWgslAsTheNativeBuild) {
  Compiled native = compile_kernel(kKernel, 8, 4, 1);
  ASSERT_TRUE(native.ok) << native.error;
  auto realm = start("metalmsl", 1, helpers());
  evaluate(realm, "var kernel = compileKernel(" + quoted(kKernel) + ", 8, 4, 1);");
  // The indices follow the array read() builds: ok is 1, the error text is empty and there are 0
  // diagnostics.
  EXPECT_EQ(evaluate(realm, "kernel[0] + ':' + kernel[3] + ':' + kernel[4]"), "1::0");
  EXPECT_EQ(evaluate(realm, "kernel[1]"), native.wgsl);
  EXPECT_EQ(evaluate(realm, "kernel[2]"), native.metadata);
  // Equality alone would still hold if both builds dropped the requested size, so the attribute is
  // looked for separately.
  EXPECT_NE(native.wgsl.find("@workgroup_size(8, 4, 1)"), std::string::npos) << native.wgsl;
}

// Drives four kinds of failure through the same getters as a success. In the first row ok is 0,
// the WGSL is empty, the error names the unknown function, and one diagnostic covers 1:1 to 1:2
// with severity 1; the slice keeps just the ten characters before its message.
TEST_F(MetalMslModule, FailuresComeBackAsRecords) {
  auto realm = start("metalmsl", 1, helpers());
  // The last row passes address 0 without copyIn, so there is no source to free, but the call
  // still returns a record that read() consumes.
  expectAll(
      realm,
      {
          // Only Dawn, through the validation import, knows this call is not WGSL; its report is
          // told at the Metal line of the statement.
          {"validation failure",
           "var v = compile('kernel void k(device float* o [[buffer(0)]]) { o[0] = not_a_function(1.0); }');"
           "v[0] + '|' + v[1] + '|' + (v[3].indexOf('not_a_function') >= 0) + '|' + v[4] + '|' + v[5].slice(0, 10)",
           "0||true|1|1:1-1:2 1 "},
          {"parse error", "var p = compile('kernel void k( {'); p[0] + '|' + p[4] + '|' + p[3].slice(0, 12)",
           "0|1|Parse error:"},
          {"compute size below 1", "var c = compileKernel('kernel void k() {}', 0, 1, 1); c[3] + '|' + c[5]",
           "compute workgroup dimensions must be positive integers|1:1-1:2 1 compute workgroup dimensions must "
           "be positive integers"},
          {"null source", "read(msl.msl_compile_wasm(0, 0))[3]", "NULL source"},
      });
}

// The 40 MiB block is larger than the whole 16 MiB starting memory (256 pages of 65536 bytes), so
// malloc has to go through the resize import.
TEST_F(MetalMslModule, TheAllocatorGrowsTheMemoryThroughTheHost) {
  auto realm = start("metalmsl", 1, helpers());
  // The rows depend on their order: the first needs memory that has not grown, the second leaves
  // its block in `big`, and the third frees that block before compiling again.
  expectAll(realm, {
                       {"16 MiB at start", "aot.memoryBuffer(msl.memory).byteLength / 65536", "256"},
                       {"a 40 MiB block",
                        "var big = msl.malloc(40 << 20); (big > 0) + ':' + (resizes.length > 0) + ':' +"
                        "(aot.memoryBuffer(msl.memory).byteLength >= big + (40 << 20))",
                        "true:true:true"},
                       {"a compile after growth", "msl.free(big); compile(" + quoted(kKernel) + ")[0]", "1"},
                   });
}

}  // namespace

namespace {

// The provider reads and writes only inside the instance's memory.
TEST(ValidationImport, RangesOutsideTheMemoryAreReportedNotRead) {
  // The fill value makes an untouched byte recognisable. The test keeps WGSL text at offset 0 and,
  // in most calls, the report at 512.
  std::vector<uint8_t> memory(1024, 0xAA);
  const std::string wgsl = "@compute @workgroup_size(1) fn main() {}";
  std::copy(wgsl.begin(), wgsl.end(), memory.begin());
  using tarvo::metalmsl::validateInMemory;
  // The offsets and lengths are the text's start and size, then the report's start and capacity.
  // The text carries no terminator, so its length is passed; 1 means the text was accepted.
  EXPECT_EQ(validateInMemory(memory.data(), memory.size(), 0, static_cast<uint32_t>(wgsl.size()), 512, 256), 1);
  // The text range ends at 1000 + 100 = 1100, past the 1024 bytes, while the report range still
  // fits and can take the message.
  EXPECT_EQ(validateInMemory(memory.data(), memory.size(), 1000, 100, 512, 256), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(memory.data() + 512), "WGSL text lies outside the module memory");
  // A report buffer reaching past the end is never written.
  memory[1000] = 0xAA;
  // The text is the one accepted above, so the 0 comes from the report range alone: 1000 + 256 =
  // 1256 is past the end.
  EXPECT_EQ(validateInMemory(memory.data(), memory.size(), 0, static_cast<uint32_t>(wgsl.size()), 1000, 256), 0);
  EXPECT_EQ(memory[1000], 0xAA);
  // An invalid text: the report is cut to the buffer.
  const std::string bad = "fn f() -> u32 { return 1.5; }";
  // These 29 bytes overwrite only the front of the earlier 40-byte text; the length passed below
  // keeps the leftover tail out.
  std::copy(bad.begin(), bad.end(), memory.begin());
  // 1.5 cannot convert to u32, so validation fails with a message that has just 16 bytes to go
  // into.
  EXPECT_EQ(validateInMemory(memory.data(), memory.size(), 0, static_cast<uint32_t>(bad.size()), 512, 16), 0);
  // 16 bytes hold 15 characters and the terminator. The longer message written at 512 earlier
  // still fills the bytes behind, so without a terminator the string would read on and come out
  // longer than 15.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data() + 512)).size(), 15u);
}

}  // namespace
