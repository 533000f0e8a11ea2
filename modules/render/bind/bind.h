// Registering classes, functions, records, enumerations and constants with the script-side
// binding runtime. Each registration becomes a member of the module's script object, in the
// order made (a record's member describes it: its name and its fields in order).
//
//   bind::Class<Recorder>("p2").constructor<double>().method<&Recorder::finish>("finish");
//   bind::function<&makeEffect>("p18");
//   bind::Record<Point>("Point").field<&Point::x>("x").field<&Point::y>("y");
//   bind::Enum<Mode>("Mode").value("Fast", Mode::Fast);
//   bind::constant("webgpu", 1);
//
// Bound classes cross as pointers (T*, T&) or as references (Ref<T> for RefCounted classes);
// every other class type crosses by value as a record.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "bind/ref_counted.h"
#include "bind/registration_imports.h"
#include "bind/wire.h"

namespace tarvo::render::bind {

namespace detail {

template <typename F>
inline tarvo_bind_function functionIndex(F* function) {
  return reinterpret_cast<tarvo_bind_function>(function);
}

// What a callable's result travels as; void stays void (WireType has no void).
template <typename R>
struct ResultWire {
  using type = WireType<R>;
};
template <>
struct ResultWire<void> {
  using type = void;
};

template <typename R, typename... A>
struct Types {
  static constexpr tarvo_bind_type list[] = {typeId<R>(), typeId<A>()...};
};

template <auto F, typename Signature = decltype(F)>
struct FunctionInvoker;
template <auto F, typename R, typename... A>
struct FunctionInvoker<F, R (*)(A...)> {
  using Result = typename ResultWire<R>::type;
  static Result invoke(WireType<A>... arguments) {
    if constexpr (std::is_void_v<R>) {
      F(fromWire<A>(arguments)...);
    } else {
      return toWire<R>(F(fromWire<A>(arguments)...));
    }
  }
  static constexpr std::uint32_t count = sizeof...(A);
  static const tarvo_bind_type* types() { return Types<R, A...>::list; }
};

template <auto M, typename Signature = decltype(M)>
struct MethodInvoker;
template <auto M, typename T, typename R, typename... A>
struct MethodInvoker<M, R (T::*)(A...)> {
  using Result = typename ResultWire<R>::type;
  static Result invoke(T* self, WireType<A>... arguments) {
    if constexpr (std::is_void_v<R>) {
      (self->*M)(fromWire<A>(arguments)...);
    } else {
      return toWire<R>((self->*M)(fromWire<A>(arguments)...));
    }
  }
  static constexpr std::uint32_t count = sizeof...(A) + 1;
  static const tarvo_bind_type* types() { return Types<R, T*, A...>::list; }
};
template <auto M, typename T, typename R, typename... A>
struct MethodInvoker<M, R (T::*)(A...) const> {
  using Result = typename ResultWire<R>::type;
  static Result invoke(T* self, WireType<A>... arguments) {
    if constexpr (std::is_void_v<R>) {
      (self->*M)(fromWire<A>(arguments)...);
    } else {
      return toWire<R>((self->*M)(fromWire<A>(arguments)...));
    }
  }
  static constexpr std::uint32_t count = sizeof...(A) + 1;
  static const tarvo_bind_type* types() { return Types<R, T*, A...>::list; }
};

// A free function whose first parameter is the object (T& or T*) binds as a method, for
// methods a class does not have itself.
template <auto F, typename T, typename R, typename... A>
struct MethodInvoker<F, R (*)(T&, A...)> {
  using Result = typename ResultWire<R>::type;
  static Result invoke(T* self, WireType<A>... arguments) {
    if constexpr (std::is_void_v<R>) {
      F(*self, fromWire<A>(arguments)...);
    } else {
      return toWire<R>(F(*self, fromWire<A>(arguments)...));
    }
  }
  static constexpr std::uint32_t count = sizeof...(A) + 1;
  static const tarvo_bind_type* types() { return Types<R, T*, A...>::list; }
};

template <typename T, typename... A>
struct ConstructorInvoker {
  // A reference-counted object starts with the one reference the script object holds.
  static T* invoke(WireType<A>... arguments) { return std::make_unique<T>(fromWire<A>(arguments)...).release(); }
  static const tarvo_bind_type* types() { return Types<T*, A...>::list; }
};

}  // namespace detail

// What `delete` of a script object does to its native object. A class whose script objects
// do not always own their object specialises this (bind::Disposal<T>) before registering.
template <typename T>
struct Disposal {
  static void dispose(T* object) {
    if constexpr (std::is_base_of_v<RefCounted, T>) {
      object->unref();
    } else if constexpr (requires(T * o) { o->unref(); }) {
      // Objects of the drawing layer count their references themselves; the script object
      // held one.
      object->unref();
    } else {
      std::unique_ptr<T> owned(object);
    }
  }
};

namespace detail {

template <typename T>
void destroy(T* object) {
  Disposal<T>::dispose(object);
}

template <typename R>
R* makeRecord() {
  return std::make_unique<R>().release();
}
template <typename R>
void destroyRecord(R* record) {
  std::unique_ptr<R> owned(record);
}

template <auto Field, typename Signature = decltype(Field)>
struct FieldAccess;
template <auto Field, typename R, typename F>
struct FieldAccess<Field, F R::*> {
  static WireType<F> get(R* record) { return toWire<const F&>(record->*Field); }
  static void set(R* record, WireType<F> value) { record->*Field = fromWire<F>(value); }
  static tarvo_bind_type type() { return typeId<F>(); }
};

}  // namespace detail

namespace detail {
template <typename T, typename B>
B* upcast(T* object) {
  return object;
}
}  // namespace detail

template <typename T>
class Class {
 public:
  explicit Class(const char* name) {
    tarvo_bind_class(typeId<T>(), name, detail::functionIndex(&detail::destroy<T>),
                     std::is_base_of_v<RefCounted, T> ? 1 : 0);
  }
  // A constructor made by a factory function (for classes built otherwise than by their own
  // constructor with these arguments); the factory's result is the new native object.
  template <auto F>
  Class& factory() {
    using Invoker = detail::FunctionInvoker<F>;
    tarvo_bind_constructor(typeId<T>(), Invoker::count, Invoker::types(), detail::functionIndex(&Invoker::invoke));
    return *this;
  }
  // The base class B (registered earlier): objects of this class are B's in scripts too
  // (instanceof, B's methods and static functions), and cross to B's parameters as B.
  template <typename B>
  Class& base() {
    static_assert(std::is_base_of_v<B, T>, "a base class of the class");
    tarvo_bind_class_base(typeId<T>(), typeId<B>(), detail::functionIndex(&detail::upcast<T, B>));
    return *this;
  }
  // The class registered earlier, for adding members to it (another group of names adds
  // its methods to a class of the main list).
  static Class registered() { return Class(); }
  template <typename... A>
  Class& constructor() {
    using Invoker = detail::ConstructorInvoker<T, A...>;
    tarvo_bind_constructor(typeId<T>(), sizeof...(A), Invoker::types(), detail::functionIndex(&Invoker::invoke));
    return *this;
  }
  template <auto M>
  Class& method(const char* name) {
    using Invoker = detail::MethodInvoker<M>;
    tarvo_bind_method(typeId<T>(), name, Invoker::count, Invoker::types(), detail::functionIndex(&Invoker::invoke), 0);
    return *this;
  }
  template <auto F>
  Class& staticFunction(const char* name) {
    using Invoker = detail::FunctionInvoker<F>;
    tarvo_bind_method(typeId<T>(), name, Invoker::count, Invoker::types(), detail::functionIndex(&Invoker::invoke), 1);
    return *this;
  }

 private:
  Class() = default;
};

template <auto F>
void function(const char* name) {
  using Invoker = detail::FunctionInvoker<F>;
  tarvo_bind_function_(name, Invoker::count, Invoker::types(), detail::functionIndex(&Invoker::invoke));
}

template <typename R>
class Record {
 public:
  explicit Record(const char* name) {
    tarvo_bind_record(typeId<R>(), name, detail::functionIndex(&detail::makeRecord<R>),
                      detail::functionIndex(&detail::destroyRecord<R>));
  }
  ~Record() { tarvo_bind_record_end(typeId<R>()); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  template <auto Field>
  Record& field(const char* name) {
    using Access = detail::FieldAccess<Field>;
    tarvo_bind_record_field(typeId<R>(), name, Access::type(), detail::functionIndex(&Access::get),
                            detail::functionIndex(&Access::set));
    return *this;
  }
};

template <typename E>
class Enum {
 public:
  explicit Enum(const char* name) {
    using U = std::underlying_type_t<E>;
    tarvo_bind_enum(typeId<E>(), name, sizeof(U), std::is_signed_v<U> ? 1 : 0);
  }
  Enum& value(const char* name, E value) {
    tarvo_bind_enum_value(typeId<E>(), name, static_cast<std::int32_t>(value));
    return *this;
  }
};

template <typename T>
void constant(const char* name, T value) {
  tarvo_bind_constant(name, typeId<T>(), static_cast<double>(value));
}

// A start-up function that registers a group of names. Start-up runs each once and links it
// into the list of blocks, newest first; the name says which group it is.
struct RegistrationBlock {
  void (*run)();
  RegistrationBlock* next = nullptr;
  const char* name = "";
};
void runRegistrationBlock(RegistrationBlock& block);
const RegistrationBlock* registrationBlocks();

// The binding runtime's built-in types: void, bool, the integer types, float, double, the
// strings, value and the typed memory views.
void registerBuiltinTypes();

}  // namespace tarvo::render::bind
