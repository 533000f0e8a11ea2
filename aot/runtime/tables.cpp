// Function-reference and external-reference tables of translated modules.
#include <cstdio>
#include <cstdlib>

#include <wasm-rt.h>

namespace {

// Fills a table with null references. The record is emptied first, so a trap on the way leaves no
// stale data pointer in it; wasm_rt_trap unwinds to the guard and does not come back here.
template <class Table, class Element>
void allocateTable(Table* table, uint32_t elements, uint32_t maxElements) {
  *table = Table{};
  if (elements > maxElements) wasm_rt_trap(WASM_RT_TRAP_OOB);
  // calloc: a zero element is the null reference of either kind.
  auto* data = static_cast<Element*>(std::calloc(elements == 0 ? 1 : elements, sizeof(Element)));
  // One element is requested even for an empty table, so null means failure here; calloc of 0
  // elements may return null by itself.
  if (data == nullptr) {
    std::fputs("[aot] cannot allocate a table\n", stderr);
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  }
  table->data = data;
  table->size = elements;
  table->max_size = maxElements;
}

template <class Table, class Element>
uint32_t growTable(Table* table, uint32_t delta, Element init) {
  const uint32_t previous = table->size;
  if (delta == 0) return previous;
  // The 64-bit sum cannot wrap: 3 elements plus 0xFFFFFFFF give 4294967298, which the next check
  // refuses.
  const uint64_t size = uint64_t{previous} + delta;
  if (size > table->max_size || size > UINT32_MAX) return UINT32_MAX;
  auto* data = static_cast<Element*>(std::realloc(table->data, size * sizeof(Element)));
  // A failed realloc keeps the old block, and the table still points at it, so nothing has
  // changed.
  if (data == nullptr) return UINT32_MAX;
  // realloc does not initialize the added part: growing from 2 to 5 fills elements 2, 3 and 4.
  for (uint64_t i = previous; i < size; ++i) data[i] = init;
  table->data = data;
  table->size = static_cast<uint32_t>(size);
  return previous;
}

template <class Table>
void freeTable(Table* table) {
  // A table without data passes null, which free ignores.
  std::free(table->data);
  *table = Table{};
}

}  // namespace

extern "C" {

void wasm_rt_allocate_funcref_table(wasm_rt_funcref_table_t* table, uint32_t elements, uint32_t max_elements) {
  allocateTable<wasm_rt_funcref_table_t, wasm_rt_funcref_t>(table, elements, max_elements);
}

void wasm_rt_free_funcref_table(wasm_rt_funcref_table_t* table) { freeTable(table); }

void wasm_rt_allocate_externref_table(wasm_rt_externref_table_t* table, uint32_t elements, uint32_t max_elements) {
  allocateTable<wasm_rt_externref_table_t, wasm_rt_externref_t>(table, elements, max_elements);
}

void wasm_rt_free_externref_table(wasm_rt_externref_table_t* table) { freeTable(table); }

uint32_t wasm_rt_grow_funcref_table(wasm_rt_funcref_table_t* table, uint32_t delta, wasm_rt_funcref_t init) {
  return growTable(table, delta, init);
}

uint32_t wasm_rt_grow_externref_table(wasm_rt_externref_table_t* table, uint32_t delta, wasm_rt_externref_t init) {
  return growTable(table, delta, init);
}

}  // extern "C"
