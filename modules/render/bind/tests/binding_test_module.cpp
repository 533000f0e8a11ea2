// A small module registered through the binding runtime, for the realm tests of the runtime:
// a class with a constructor, two methods and a static function, a value record, an
// enumeration, a reference-counted class, free functions and constants.
#include <cstdint>
#include <string>

#include "bind/bind.h"

namespace {

namespace bind = tarvo::render::bind;

int destroyedCounters = 0;
int destroyedShared = 0;

class Counter {
 public:
  explicit Counter(double start) : total_(start) {}
  ~Counter() { ++destroyedCounters; }
  double add(double by) { return total_ += by; }
  std::string label(std::string prefix) const { return prefix + std::to_string(static_cast<int>(total_)); }
  static int twice(int value) { return value * 2; }

 private:
  double total_;
};

// Members the class does not have itself: a method by free function (also an overload of
// add by argument count), a constructor by factory, a static taking the object by reference.
double addTwo(Counter& counter, double a, double b) { return counter.add(a + b); }
Counter* makeEmptyCounter() { return new Counter(-1); }
double readCounter(Counter& counter) { return counter.add(0); }

struct Point {
  double x = 0;
  float y = 0;
  std::int32_t tag = 0;
  bool visible = false;
};

Point offset(Point point, double dx) {
  point.x += dx;
  point.visible = !point.visible;
  return point;
}

enum class Shade : std::int32_t { Light = 0, Dark = 5 };
Shade flip(Shade shade) { return shade == Shade::Light ? Shade::Dark : Shade::Light; }

class Shared : public bind::RefCounted {
 public:
  explicit Shared(int value) : value_(value) {}
  ~Shared() override { ++destroyedShared; }
  int value() const { return value_; }

 private:
  int value_;
};

bind::Ref<Shared> makeShared(int value) { return bind::makeRef<Shared>(value); }
int sharedValue(bind::Ref<Shared> shared) { return shared->value(); }
int sharedReferences(Shared* shared) { return shared->refCount(); }
int counterDestructions() { return destroyedCounters; }
int sharedDestructions() { return destroyedShared; }
std::u16string echoWide(std::u16string text) { return text + u"!"; }
bind::Value echoValue(bind::Value value) { return value; }

void registerCounter() {
  bind::Class<Counter>("Counter")
      .constructor<double>()
      .method<&Counter::add>("add")
      .method<&addTwo>("add")
      .factory<&makeEmptyCounter>()
      .staticFunction<&readCounter>("read")
      .method<&Counter::label>("label")
      .staticFunction<&Counter::twice>("twice");
  bind::Record<Point>("Point")
      .field<&Point::x>("x")
      .field<&Point::y>("y")
      .field<&Point::tag>("tag")
      .field<&Point::visible>("visible");
  bind::function<&offset>("offset");
  bind::Enum<Shade>("Shade").value("Light", Shade::Light).value("Dark", Shade::Dark);
  bind::function<&flip>("flip");
}

void registerShared() {
  bind::Class<Shared>("Shared");
  bind::function<&makeShared>("makeShared");
  bind::function<&sharedValue>("sharedValue");
  bind::function<&sharedReferences>("sharedReferences");
  bind::function<&counterDestructions>("counterDestructions");
  bind::function<&sharedDestructions>("sharedDestructions");
  bind::function<&echoWide>("echoWide");
  bind::function<&echoValue>("echoValue");
  bind::constant("answer", 42);
  bind::constant("enabled", true);
}

bind::RegistrationBlock counterBlock{&registerCounter};
bind::RegistrationBlock sharedBlock{&registerShared};

}  // namespace

extern "C" void __wasm_call_ctors(void);

extern "C" __attribute__((export_name("___wasm_call_ctors"))) void start() {
  __wasm_call_ctors();
  bind::registerBuiltinTypes();
  bind::runRegistrationBlock(counterBlock);
  bind::runRegistrationBlock(sharedBlock);
}

// 1 when the list of registration blocks holds both blocks, newest first.
extern "C" __attribute__((export_name("newest_block_is_shared"))) int newestBlockIsShared() {
  return bind::registrationBlocks() == &sharedBlock && sharedBlock.next == &counterBlock &&
         counterBlock.next == nullptr;
}
