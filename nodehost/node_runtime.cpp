#include "nodehost/node_runtime.h"

#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <node.h>
#include <uv.h>

#include "nodehost/node_host.h"
#include "nodehost/node_memory_bound.h"
#include "tarvo/dispatch/process_memory_watch.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::nodehost {
namespace {

constexpr size_t kNodeStackSize = 64u << 20;

struct NodeThreadStart {
  std::vector<std::string> arguments;
  std::function<void()> exited;
  pthread_t thread{};
};

void printErrors(const std::vector<std::string>& errors) {
  for (const auto& line : errors) std::fprintf(stderr, "[node] %s\n", line.c_str());
}

// Why an environment ended, gathered while it runs: the first error nobody caught (an
// exception or a rejection) and the code a `process.exit` asked for.
struct EnvironmentOutcome {
  std::optional<std::string> uncaught;
  std::optional<int> exitCode;
  std::optional<std::string> overBound;

  std::string text() const {
    if (overBound) return *overBound;
    if (uncaught) return "failed: " + *uncaught;
    if (exitCode) return "called process.exit(" + std::to_string(*exitCode) + ")";
    return "ended";
  }
};

// The first line of what was thrown: an error's "Name: message", or the value as text.
std::string describeThrown(v8::Isolate* isolate, v8::Local<v8::Value> thrown) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> text;
  if (!thrown->ToString(context).ToLocal(&text)) return "a value that cannot be shown";
  v8::String::Utf8Value utf8(isolate, text);
  std::string line = *utf8 ? std::string(*utf8, utf8.length()) : std::string();
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

// Hears every error that reaches Node's uncaught handler (also an unhandled rejection, and a
// module that does not parse) before it ends the environment, without changing what it does.
void watchUncaught(v8::Isolate* isolate, v8::Local<v8::Context> context, EnvironmentOutcome& outcome) {
  auto name = [isolate](const char* text) { return v8::String::NewFromUtf8(isolate, text).ToLocalChecked(); };
  v8::Local<v8::Value> process, on;
  if (!context->Global()->Get(context, name("process")).ToLocal(&process) || !process->IsObject()) return;
  if (!process.As<v8::Object>()->Get(context, name("on")).ToLocal(&on) || !on->IsFunction()) return;
  v8::Local<v8::Function> monitor;
  auto heard = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* outcome = static_cast<EnvironmentOutcome*>(info.Data().As<v8::External>()->Value());
    if (!outcome->uncaught) outcome->uncaught = describeThrown(info.GetIsolate(), info[0]);
  };
  if (!v8::Function::New(context, heard, v8::External::New(isolate, &outcome)).ToLocal(&monitor)) return;
  v8::Local<v8::Value> arguments[] = {name("uncaughtExceptionMonitor"), monitor};
  (void)on.As<v8::Function>()->Call(context, process, 2, arguments);
}

std::string runEnvironment(node::MultiIsolatePlatform* platform, const node::InitializationResult& init) {
  std::vector<std::string> errors;
  // Without kOwnsInspector (and with no default signal handling) Node leaves SIGUSR1 and
  // SIGSEGV to JavaScriptCore, whose time limits depend on them.
  auto setup = node::CommonEnvironmentSetup::Create(
      platform, &errors, init.args(), init.exec_args(),
      static_cast<node::EnvironmentFlags::Flags>(node::EnvironmentFlags::kOwnsProcessState));
  printErrors(errors);
  if (!setup) return "could not be set up";
  v8::Isolate* isolate = setup->isolate();
  node::Environment* env = setup->env();
  EnvironmentOutcome outcome;
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);
    v8::Context::Scope contextScope(setup->context());
    // process.exit() in the script ends the environment, not the desktop program.
    node::SetProcessExitHandler(env, [&outcome](node::Environment* environment, int code) {
      if (!outcome.exitCode) outcome.exitCode = code;
      node::Stop(environment);
    });
    watchUncaught(isolate, setup->context(), outcome);
    node::AddLinkedBinding(env, "tarvo_app", initTarvoApp, 8);
    NodeMemoryBound bound(isolate, env, dispatch::pageMemoryBoundBytes());
    nodeHost().environmentStarted(env);
    v8::MaybeLocal<v8::Value> loaded = node::LoadEnvironment(env, node::StartExecutionCallback{});
    if (!loaded.IsEmpty()) node::SpinEventLoop(env).FromMaybe(1);
    nodeHost().environmentEnding();
    node::Stop(env);
    if (auto used = bound.endedUsing()) outcome.overBound = memoryBoundText(*used, bound.boundBytes());
  }
  setup.reset();
  return outcome.text();
}

void* runNode(void* data) {
  std::unique_ptr<NodeThreadStart> start(static_cast<NodeThreadStart*>(data));
  if (!makeNodeApiGlobal()) std::fputs("[node] Node-API could not be offered to addons\n", stderr);
  auto init =
      node::InitializeOncePerProcess(start->arguments, {node::ProcessInitializationFlags::kNoStdioInitialization,
                                                        node::ProcessInitializationFlags::kNoDefaultSignalHandling,
                                                        node::ProcessInitializationFlags::kNoInitializeV8,
                                                        node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  printErrors(init->errors());
  if (!init->early_return()) {
    auto platform = node::MultiIsolatePlatform::Create(4);
    // The script's heap is capped like a page process's memory; what it holds outside the heap
    // is watched by each environment's bound.
    const std::string heapLimit = heapLimitFlags(dispatch::pageMemoryBoundBytes());
    v8::V8::SetFlagsFromString(heapLimit.c_str(), heapLimit.size());
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
    // A script that ends by itself (it failed, say) is run again in a new environment of the
    // same platform, once the main thread says so; a quit ends the thread.
    for (;;) {
      const auto started = std::chrono::steady_clock::now();
      const std::string ended = runEnvironment(platform.get(), *init);
      if (!nodeHost().runAgainAfter(ended, std::chrono::steady_clock::now() - started)) break;
    }
    // V8 and Node's process state stay: Node cannot start again in this process.
    platform.reset();
  }
  init.reset();
  // The thread returns right after posting; the main thread joins it before reporting, so
  // those waiting for the end see the thread gone.
  dispatch::mainQueue().async([thread = start->thread, exited = std::move(start->exited)] {
    pthread_join(thread, nullptr);
    exited();
  });
  return nullptr;
}

}  // namespace

bool makeNodeApiGlobal() {
  // Addons leave Node-API to the process that loads them, but this library (and libnode with it)
  // was loaded for its own use only: libnode joins the global scope so their symbols resolve.
  Dl_info found{};
  if (!dladdr(reinterpret_cast<void*>(&napi_create_function), &found) || !found.dli_fname) return false;
  void* library = dlopen(found.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  if (!library) return false;
  // Never closed: the library stays for the life of the process anyway.
  return true;
}

std::vector<std::string> nodeArguments(const std::string& program, const std::string& nodeDir,
                                       const std::string& profile) {
  std::string script = nodeDir.empty() || nodeDir.back() == '/' ? nodeDir + "host.mjs" : nodeDir + "/host.mjs";
  return {program, "--experimental-vm-modules", script, "--app", "--profile", profile};
}

void startNodeThread(std::vector<std::string> arguments, std::function<void()> exited) {
  auto* start = new NodeThreadStart{std::move(arguments), std::move(exited)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kNodeStackSize);
  // Started while the main thread holds this lock, so the thread sees its own id.
  static std::mutex starting;
  std::unique_lock hold(starting);
  pthread_t thread;
  int failed = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        { std::lock_guard wait(starting); }
        return runNode(data);
      },
      start);
  pthread_attr_destroy(&attributes);
  if (failed) {
    std::fprintf(stderr, "[node] the node host thread could not be started (error %d)\n", failed);
    auto exitedNow = std::move(start->exited);
    delete start;
    dispatch::mainQueue().async(std::move(exitedNow));
    return;
  }
  start->thread = thread;
  pthread_setname_np(thread, "node host");
}

}  // namespace tarvo::nodehost
