#include "nodehost/node_runtime.h"

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <node.h>
#include <uv.h>

#include "nodehost/node_host.h"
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

void runEnvironment(node::MultiIsolatePlatform* platform, const node::InitializationResult& init) {
  std::vector<std::string> errors;
  // Without kOwnsInspector (and with no default signal handling) Node leaves SIGUSR1 and
  // SIGSEGV to JavaScriptCore, whose time limits depend on them.
  auto setup = node::CommonEnvironmentSetup::Create(
      platform, &errors, init.args(), init.exec_args(),
      static_cast<node::EnvironmentFlags::Flags>(node::EnvironmentFlags::kOwnsProcessState));
  printErrors(errors);
  if (!setup) return;
  v8::Isolate* isolate = setup->isolate();
  node::Environment* env = setup->env();
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);
    v8::Context::Scope contextScope(setup->context());
    // process.exit() in the script ends the environment, not the desktop program.
    node::SetProcessExitHandler(env, [](node::Environment* environment, int) { node::Stop(environment); });
    node::AddLinkedBinding(env, "tarvo_app", initTarvoApp, 8);
    nodeHost().environmentStarted(env);
    v8::MaybeLocal<v8::Value> loaded = node::LoadEnvironment(env, node::StartExecutionCallback{});
    if (!loaded.IsEmpty()) node::SpinEventLoop(env).FromMaybe(1);
    nodeHost().environmentEnding();
    node::Stop(env);
  }
  setup.reset();
}

void* runNode(void* data) {
  std::unique_ptr<NodeThreadStart> start(static_cast<NodeThreadStart*>(data));
  auto init =
      node::InitializeOncePerProcess(start->arguments, {node::ProcessInitializationFlags::kNoStdioInitialization,
                                                        node::ProcessInitializationFlags::kNoDefaultSignalHandling,
                                                        node::ProcessInitializationFlags::kNoInitializeV8,
                                                        node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  printErrors(init->errors());
  if (!init->early_return()) {
    auto platform = node::MultiIsolatePlatform::Create(4);
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
    runEnvironment(platform.get(), *init);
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
