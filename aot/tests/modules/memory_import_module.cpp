// A module whose only import is its memory.
extern "C" {

__attribute__((export_name("load"))) int load(unsigned address) { return *reinterpret_cast<volatile int*>(address); }

__attribute__((export_name("store"))) void store(unsigned address, int value) {
  *reinterpret_cast<volatile int*>(address) = value;
}

// Initialised data: the module writes it into the imported memory as it instantiates.
static volatile int magic = 0x5eed;

__attribute__((export_name("magic_address"))) int magic_address() {
  return static_cast<int>(reinterpret_cast<unsigned long>(&magic));
}

__attribute__((export_name("pages"))) int pages() { return static_cast<int>(__builtin_wasm_memory_size(0)); }

}  // extern "C"
