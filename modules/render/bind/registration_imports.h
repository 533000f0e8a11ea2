// The registration calls the module makes to the script-side binding runtime at start-up.
// Types are named by the address of a per-type tag; functions by their table index.
#pragma once

#include <cstdint>

#define TARVO_BIND_IMPORT(name) __attribute__((import_module("tarvo_bind"), import_name(#name)))

extern "C" {
using tarvo_bind_type = const void*;
using tarvo_bind_function = const void*;

TARVO_BIND_IMPORT(void) void tarvo_bind_void(tarvo_bind_type type, const char* name);
TARVO_BIND_IMPORT(bool) void tarvo_bind_bool(tarvo_bind_type type, const char* name, uint32_t size);
TARVO_BIND_IMPORT(integer)
void tarvo_bind_integer(tarvo_bind_type type, const char* name, uint32_t size, int32_t isSigned);
TARVO_BIND_IMPORT(float) void tarvo_bind_float(tarvo_bind_type type, const char* name, uint32_t size);
TARVO_BIND_IMPORT(string) void tarvo_bind_string(tarvo_bind_type type, const char* name, uint32_t charSize);
TARVO_BIND_IMPORT(value) void tarvo_bind_value(tarvo_bind_type type, const char* name);
TARVO_BIND_IMPORT(memory_view) void tarvo_bind_memory_view(tarvo_bind_type type, const char* name, uint32_t kind);
TARVO_BIND_IMPORT(class)
void tarvo_bind_class(tarvo_bind_type type, const char* name, tarvo_bind_function destructor, int32_t refCounted);
// Registers type's base class (registered before it): script objects of type are instances of
// the base's script class and have its methods; upcast turns a pointer to type into a pointer
// to the base.
TARVO_BIND_IMPORT(class_base)
void tarvo_bind_class_base(tarvo_bind_type type, tarvo_bind_type base, tarvo_bind_function upcast);
TARVO_BIND_IMPORT(constructor)
void tarvo_bind_constructor(tarvo_bind_type classType, uint32_t argumentCount, const tarvo_bind_type* types,
                            tarvo_bind_function invoker);
TARVO_BIND_IMPORT(method)
void tarvo_bind_method(tarvo_bind_type classType, const char* name, uint32_t argumentCount,
                       const tarvo_bind_type* types, tarvo_bind_function invoker, int32_t isStatic);
TARVO_BIND_IMPORT(function)
void tarvo_bind_function_(const char* name, uint32_t argumentCount, const tarvo_bind_type* types,
                          tarvo_bind_function invoker);
TARVO_BIND_IMPORT(record)
void tarvo_bind_record(tarvo_bind_type type, const char* name, tarvo_bind_function constructor,
                       tarvo_bind_function destructor);
TARVO_BIND_IMPORT(record_field)
void tarvo_bind_record_field(tarvo_bind_type type, const char* name, tarvo_bind_type fieldType,
                             tarvo_bind_function getter, tarvo_bind_function setter);
TARVO_BIND_IMPORT(record_end) void tarvo_bind_record_end(tarvo_bind_type type);
TARVO_BIND_IMPORT(enum) void tarvo_bind_enum(tarvo_bind_type type, const char* name, uint32_t size, int32_t isSigned);
TARVO_BIND_IMPORT(enum_value) void tarvo_bind_enum_value(tarvo_bind_type type, const char* name, int32_t value);
TARVO_BIND_IMPORT(constant) void tarvo_bind_constant(const char* name, tarvo_bind_type type, double value);
TARVO_BIND_IMPORT(value_incref) void tarvo_bind_value_incref(uint32_t handle);
TARVO_BIND_IMPORT(value_decref) void tarvo_bind_value_decref(uint32_t handle);
// Script values as blocks of the byte form of anim/node_value_codec.h: the script writes a
// value into a block the module frees (0 when the value has no such form), and builds a value
// from a block it frees, answering a handle held once. Blocks the module writes may also hold
// booleans (tag 5, bind/value_block.h).
TARVO_BIND_IMPORT(value_encode) uint8_t* tarvo_bind_value_encode(uint32_t handle);
TARVO_BIND_IMPORT(value_decode) uint32_t tarvo_bind_value_decode(uint8_t* block);
// The native object of a script value that is an object of the class registered as type (not
// deleted), else 0.
TARVO_BIND_IMPORT(value_object) void* tarvo_bind_value_object(uint32_t handle, tarvo_bind_type type);
// The length of a script value as an array (its `length` as an unsigned 32-bit integer, 0 when
// it has none), and a new handle held once on its element at `index`.
TARVO_BIND_IMPORT(value_length) uint32_t tarvo_bind_value_length(uint32_t handle);
TARVO_BIND_IMPORT(value_element) uint32_t tarvo_bind_value_element(uint32_t handle, uint32_t index);
// A new handle held once on what the global Object's `keys` answers for the value (an array of
// strings; empty for undefined and null), and on the value's member named by the NUL-terminated
// UTF-8 text.
TARVO_BIND_IMPORT(value_keys) uint32_t tarvo_bind_value_keys(uint32_t handle);
TARVO_BIND_IMPORT(value_member) uint32_t tarvo_bind_value_member(uint32_t handle, const char* name);
// The bytes of a script value as a Uint8Array of it reads them (a Uint8Array as it is, an
// ArrayBuffer viewed, anything else converted element by element, each taken as a byte): the
// first min(capacity, length) are written to dst; answers the length.
TARVO_BIND_IMPORT(value_bytes) uint32_t tarvo_bind_value_bytes(uint32_t handle, uint8_t* dst, uint32_t capacity);
// Calls the script function held by `function` with the elements of the array held by
// `arguments` (a null element stays null); the result is dropped. Anything but a function
// raises a TypeError into the caller of the running method, as does an exception the function
// throws (module code after the call does not run).
TARVO_BIND_IMPORT(value_call) void tarvo_bind_value_call(uint32_t function, uint32_t arguments);
// Calls the member `name` of the module's script object (a function the script or the module's
// loader set there) with the elements of the array held by `arguments`; answers its result as
// an i32 (ToInt32), or 0 when there is no such function. What the function throws reaches the
// caller of the running method, as with value_call.
TARVO_BIND_IMPORT(module_call) int32_t tarvo_bind_module_call(const char* name, uint32_t arguments);
// Raises a script Error (kind 0) or TypeError (kind 1) with the message into the caller of the
// running method; module code after the call does not run.
[[noreturn]] TARVO_BIND_IMPORT(throw_error) void tarvo_bind_throw_error(int32_t kind, const char* message);
}
