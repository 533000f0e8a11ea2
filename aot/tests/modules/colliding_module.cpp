// A module whose imports have the same names as other test modules' imports
// ("env"."call" of the linked module, "env"."memory" of the memory-import
// module), though with other types: both must link into one program.
extern "C" {

__attribute__((import_module("env"), import_name("call"))) int envCall(int a, int b);

// Its function table is imported too: -Wl,--import-table.

__attribute__((export_name("call_twice"))) int call_twice(int a) { return envCall(envCall(a, 1), 2); }

__attribute__((export_name("load"))) int load(unsigned address) { return *reinterpret_cast<volatile int*>(address); }

}  // extern "C"
