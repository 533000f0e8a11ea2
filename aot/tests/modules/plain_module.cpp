// A module without imports: one export per value type, a trap, its memory and its
// function table.
#include <stdint.h>

extern "C" {

__attribute__((export_name("noop"))) void noop() {}

__attribute__((export_name("add"))) int add(int a, int b) { return a + b; }

__attribute__((export_name("sub"))) int sub(int a, int b) { return a - b; }

__attribute__((export_name("negate"))) int negate(int a) { return -a; }

__attribute__((export_name("divide"))) int divide(int a, int b) { return a / b; }

__attribute__((export_name("high_bit"))) unsigned high_bit() { return 0x80000000u; }

__attribute__((export_name("echo_i64"))) int64_t echo_i64(int64_t value) { return value; }

__attribute__((export_name("echo_f32"))) float echo_f32(float value) { return value; }

__attribute__((export_name("echo_f64"))) double echo_f64(double value) { return value; }

// Puts add, sub and negate into the function table and tells their indexes.
using Binary = int (*)(int, int);
using Unary = int (*)(int);
__attribute__((export_name("table_index"))) int table_index(int which) {
  static volatile Binary binaries[] = {add, sub};
  static volatile Unary unary = negate;
  if (which == 0) return reinterpret_cast<intptr_t>(binaries[0]);
  if (which == 1) return reinterpret_cast<intptr_t>(binaries[1]);
  return reinterpret_cast<intptr_t>(unary);
}

}  // extern "C"
