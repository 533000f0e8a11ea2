// A module with script-served imports from two import modules: "env"."call" and
// "host"."call" share their field name and their index within kind.
#include <stdint.h>

extern "C" {

__attribute__((import_module("env"), import_name("call"))) int envCall(int value);
__attribute__((import_module("host"), import_name("call"))) int hostCall(int value);
__attribute__((import_module("env"), import_name("spare"))) int spare(int value);
__attribute__((import_module("env"), import_name("wide"))) double wide(int a, int64_t b, float c, double d);
__attribute__((import_module("env"), import_name("tick"))) void tick();
// A global import: "env"."counter".
__asm__(".globaltype counter, i32\n");

__attribute__((export_name("call_env"))) int call_env(int value) { return envCall(value); }

__attribute__((export_name("call_host"))) int call_host(int value) { return hostCall(value); }

__attribute__((export_name("call_spare"))) int call_spare(int value) { return spare(value); }

__attribute__((export_name("call_wide"))) double call_wide(int a, int64_t b, float c, double d) {
  return wide(a, b, c, d);
}

// An imported function placed in the module's own table and called through it.
__attribute__((export_name("call_env_indirect"))) int call_env_indirect(int value) {
  static int (*volatile target)(int) = envCall;
  return target(value);
}

__attribute__((export_name("env_call_index"))) int env_call_index() {
  static int (*volatile target)(int) = envCall;
  return reinterpret_cast<intptr_t>(target);
}

__attribute__((export_name("call_tick"))) void call_tick() { tick(); }

__attribute__((export_name("read_counter"))) int read_counter() {
  int value;
  __asm__ volatile("global.get counter\n\tlocal.set %0" : "=r"(value));
  return value;
}

}  // extern "C"
