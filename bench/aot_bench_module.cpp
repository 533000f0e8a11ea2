// The module the call benchmarks time: an export that does nothing, one that adds
// its two arguments, and one that calls its script import a given number of times.
extern "C" {

__attribute__((import_module("env"), import_name("tick"))) void tick();

__attribute__((export_name("noop"))) void noop() {}

__attribute__((export_name("add"))) int add(int a, int b) { return a + b; }

__attribute__((export_name("repeat"))) void repeat(int times) {
  for (int i = 0; i < times; ++i) tick();
}

}  // extern "C"
