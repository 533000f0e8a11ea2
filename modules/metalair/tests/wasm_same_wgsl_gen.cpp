// Writes a spec-test driver that compiles kernels (or render pairs, given as VERTEX+FRAGMENT) of
// a fixture library with the wasm32 build and checks its WGSL against this native build's: each
// driver function returns the FNV-1a hash of the WGSL text (or -1 when the compile failed), and
// the command file expects the native hash.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "translation.h"

namespace {

// The same computation as $hash in the generated driver, and the two must stay in step. The
// product wraps modulo 2^32 like i32.mul, and unsigned char keeps bytes from 0x80 up positive like
// i32.load8_u. An empty text gives the starting value 2166136261, which is 0x811c9dc5.
std::uint32_t fnv1a(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

// Both outputs are built in memory and written only after each item has compiled natively, so a
// failing item leaves no new files behind. Bad usage returns 2, other failures 1.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "[metalair] usage: %s LIBRARY OUT.wat OUT.json KERNEL|VERTEX+FRAGMENT...\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> library{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened and an empty one look the same here, and both end the run.
  if (library.empty()) {
    std::fprintf(stderr, "[metalair] cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream wat;
  // The driver imports the translator's own memory, so the bytes it stores are the ones the
  // compile functions read. A declared minimum of one page also accepts a module that starts with
  // more.
  wat << ";; Generated: compiles kernels and render pairs with the wasm32 build and hashes their WGSL.\n(module\n"
      << "  (import \"metalair\" \"memory\" (memory 1))\n"
      << "  (import \"metalair\" \"air_alloc\" (func $alloc (param i32) (result i32)))\n"
      << "  (import \"metalair\" \"air_compile_compute\" (func $compute (param i32 i32 i32 i32 i32 i32 i32) (result i32)))\n"
      << "  (import \"metalair\" \"air_compile_render\" (func $render (param i32 i32 i32 i32 i32 i32) (result i32)))\n"
      << "  (import \"metalair\" \"air_result_ok\" (func $ok (param i32) (result i32)))\n"
      << "  (import \"metalair\" \"air_result_wgsl\" (func $wgsl (param i32) (result i32)))\n"
      << "  (import \"metalair\" \"air_result_wgsl_len\" (func $wgsl_len (param i32) (result i32)))\n"
      << "  (import \"metalair\" \"air_result_free\" (func $result_free (param i32)))\n"
      << "  (func $library (result i32) (local $p i32)\n"
      << "    (local.set $p (call $alloc (i32.const " << library.size() << ")))\n";
  // The library becomes part of the driver as one store per byte, with the index as a constant
  // offset from $p. Each call of $library makes a new copy and returns its address.
  for (std::size_t i = 0; i < library.size(); ++i) {
    wat << "    (i32.store8 offset=" << i << " (local.get $p) (i32.const " << int(library[i]) << "))\n";
  }
  // $hash tests for the end before it loads a byte, so a zero length skips the loop. The result is
  // freed after the loop, because the text being hashed belongs to it.
  wat << "    (local.get $p))\n"
      << "  (func $hash (param $r i32) (result i32) (local $p i32) (local $end i32) (local $h i32)\n"
      << "    (if (i32.eqz (call $ok (local.get $r))) (then (return (i32.const -1))))\n"
      << "    (local.set $p (call $wgsl (local.get $r)))\n"
      << "    (local.set $end (i32.add (local.get $p) (call $wgsl_len (local.get $r))))\n"
      << "    (local.set $h (i32.const 0x811c9dc5))\n"
      << "    (block $done (loop $next\n"
      << "      (br_if $done (i32.ge_u (local.get $p) (local.get $end)))\n"
      << "      (local.set $h (i32.mul (i32.xor (local.get $h) (i32.load8_u (local.get $p))) (i32.const 16777619)))\n"
      << "      (local.set $p (i32.add (local.get $p) (i32.const 1)))\n"
      << "      (br $next)))\n"
      << "    (call $result_free (local.get $r))\n"
      << "    (local.get $h))\n";
  std::ostringstream json;
  // The driver's .wasm lies beside its .wat, under the same stem, as does the command file.
  const std::string stem = std::filesystem::path(argv[2]).stem().string();
  // The translator has to be loaded and registered as "metalair" before the driver, whose imports
  // are looked up under that name.
  json << "{\"source_filename\": \"" << stem << ".json\",\n \"commands\": [\n"
       << "  {\"type\": \"module\", \"line\": 1, \"name\": \"$metalair\", \"filename\": \"metalair.wasm\"},\n"
       << "  {\"type\": \"register\", \"line\": 2, \"name\": \"$metalair\", \"as\": \"metalair\"},\n"
       << "  {\"type\": \"module\", \"line\": 3, \"filename\": \"" << stem << ".wasm\"}";
  int line = 4;
  // Copies a name into fresh module memory, leaving its address in the local `local`.
  const auto store_name = [&wat](const std::string& name, const char* local) {
    wat << "    (local.set " << local << " (call $alloc (i32.const " << name.size() << ")))\n";
    for (std::size_t i = 0; i < name.size(); ++i) {
      // The cast keeps a byte from 0x80 up from being printed as a negative number.
      wat << "    (i32.store8 offset=" << i << " (local.get " << local << ") (i32.const "
          << int(static_cast<unsigned char>(name[i])) << "))\n";
    }
  };
  for (int k = 4; k < argc; ++k) {
    const std::string item = argv[k];
    const auto plus = item.find('+');
    const bool render = plus != std::string::npos;
    // Splits at the first plus sign: "vs+fs" gives "vs" and "fs". Without one the whole item is a
    // kernel name and second stays empty.
    const std::string first = render ? item.substr(0, plus) : item, second = render ? item.substr(plus + 1) : "";
    // The 8, 8, 1 must equal the constants written into the driver's $compute call below, or the
    // two builds would compile with different arguments.
    const auto native = render ? metalair::testing::compile_render(library, first, second)
                               : metalair::testing::compile_compute(library, first, 8, 8, 1);
    if (!native.ok) {
      std::fprintf(stderr, "[metalair] %s does not compile natively: %s\n", item.c_str(), native.error.c_str());
      return 1;
    }
    // A pair "vs+fs" is exported as "vs_fs". The items need distinct fields, because a wasm module
    // cannot export one name twice.
    const std::string field = render ? first + "_" + second : first;
    wat << "  (func (export \"" << field << "\") (result i32) (local $n i32) (local $m i32)\n";
    store_name(first, "$n");
    if (render) {
      store_name(second, "$m");
      // The lengths are written as constants, since the names are stored without a terminator.
      wat << "    (call $hash (call $render (call $library) (i32.const " << library.size()
          << ") (local.get $n) (i32.const " << first.size() << ") (local.get $m) (i32.const " << second.size()
          << "))))\n";
    } else {
      wat << "    (call $hash (call $compute (call $library) (i32.const " << library.size()
          << ") (local.get $n) (i32.const " << first.size() << ") (i32.const 8) (i32.const 8) (i32.const 1))))\n";
    }
    // The expected hash is written as an unsigned decimal. A failed wasm compile returns -1, which
    // reads as 4294967295 in that form and so shows up as a mismatch with the native hash.
    json << ",\n  {\"type\": \"assert_return\", \"line\": " << line++
         << ", \"action\": {\"type\": \"invoke\", \"field\": \"" << field
         << "\", \"args\": []}, \"expected\": [{\"type\": \"i32\", \"value\": \"" << fnv1a(native.wgsl) << "\"}]}";
  }
  wat << ")\n";
  json << "]}\n";
  std::ofstream(argv[2]) << wat.str();
  std::ofstream(argv[3]) << json.str();
  return 0;
}
