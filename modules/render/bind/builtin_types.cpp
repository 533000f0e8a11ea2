/*
 * Describes the built-in C++ types to the script-side runtime and runs registration blocks,
 * chaining them into a list. The test module's start function registers the built-ins before its
 * blocks, whose signatures refer to these types by tag address. The list is linked through the
 * blocks themselves, so it allocates nothing and they must outlive it.
 */
#include <cstdint>
#include <string>

#include "bind/bind.h"

namespace tarvo::render::bind {
namespace {

RegistrationBlock* newestBlock = nullptr;

template <typename T>
void integer(const char* name) {
  // Size and signedness come from the compiler, so plain char and long follow the target.
  tarvo_bind_integer(typeId<T>(), name, sizeof(T), std::is_signed_v<T> ? 1 : 0);
}

// Element kinds of typed memory views, as the script side numbers its typed arrays.
enum class ViewKind : std::uint32_t { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

template <typename T>
void memoryView(const char* name, ViewKind kind) {
  tarvo_bind_memory_view(typeId<MemoryView<T>>(), name, static_cast<std::uint32_t>(kind));
}

}  // namespace

void runRegistrationBlock(RegistrationBlock& block) {
  block.run();
  // Running counterBlock, then sharedBlock gives shared -> counter -> null. Running the newest
  // block again would link it to itself.
  block.next = newestBlock;
  newestBlock = &block;
}

const RegistrationBlock* registrationBlocks() { return newestBlock; }

void registerBuiltinTypes() {
  tarvo_bind_void(typeId<void>(), "void");
  tarvo_bind_bool(typeId<bool>(), "bool", sizeof(bool));
  integer<char>("char");
  integer<signed char>("signed char");
  integer<unsigned char>("unsigned char");
  integer<short>("short");
  integer<unsigned short>("unsigned short");
  integer<int>("int");
  integer<unsigned int>("unsigned int");
  integer<long>("long");
  integer<unsigned long>("unsigned long");
  tarvo_bind_float(typeId<float>(), "float", sizeof(float));
  tarvo_bind_float(typeId<double>(), "double", sizeof(double));
  // The last argument is bytes per character; string blocks carry their length in characters, not
  // bytes.
  tarvo_bind_string(typeId<std::string>(), "std::string", 1);
  tarvo_bind_string(typeId<std::u16string>(), "std::u16string", 2);
  tarvo_bind_string(typeId<std::wstring>(), "std::wstring", 4);
  tarvo_bind_value(typeId<Value>(), "value");
  memoryView<std::int8_t>("memory_view<int8_t>", ViewKind::Int8);
  memoryView<std::uint8_t>("memory_view<uint8_t>", ViewKind::Uint8);
  memoryView<std::int16_t>("memory_view<int16_t>", ViewKind::Int16);
  memoryView<std::uint16_t>("memory_view<uint16_t>", ViewKind::Uint16);
  memoryView<std::int32_t>("memory_view<int32_t>", ViewKind::Int32);
  memoryView<std::uint32_t>("memory_view<uint32_t>", ViewKind::Uint32);
  memoryView<float>("memory_view<float>", ViewKind::Float32);
  memoryView<double>("memory_view<double>", ViewKind::Float64);
}

}  // namespace tarvo::render::bind
