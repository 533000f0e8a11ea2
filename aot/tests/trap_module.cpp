// A small module for the host's tests: each export leaves module code in its own way.
extern "C" {

__attribute__((import_module("env"), import_name("host_add"))) int hostAdd(int a, int b);

__attribute__((export_name("divide"))) int divide(int a, int b) { return a / b; }

__attribute__((export_name("load_byte"))) int loadByte(unsigned address) {
  return *reinterpret_cast<volatile unsigned char*>(address);
}

// Recursion on the native stack alone (no frame in linear memory), so that it
// ends by exhausting the thread's stack. The result is not linear in the inner
// call's, so no compiler can turn the recursion into a loop.
__attribute__((export_name("recurse"))) int recurse(int depth) {
  if (depth == 0x7fffffff) return 0;
  const unsigned inner = static_cast<unsigned>(recurse(depth + 1));
  return static_cast<int>(inner * inner + static_cast<unsigned>(depth));
}

__attribute__((export_name("memory_bytes"))) unsigned memoryBytes() {
  return static_cast<unsigned>(__builtin_wasm_memory_size(0)) * 65536u;
}

__attribute__((export_name("add_via_host"))) int addViaHost(int a, int b) { return hostAdd(a, b); }

}  // extern "C"
