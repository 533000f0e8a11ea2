/*
 * Gives a realm its own detached thread and takes the realm's script state down on that same
 * thread. startRealmThread hands a ThreadStart to the new thread and sleeps until threadBody
 * fulfils its promise; threadBody then drives the run loop until it is stopped. A detached thread
 * cannot be joined, so its end is announced through the realm's ended flag and endSignal.
 */
#include "realm/host/realm_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <system_error>

#include "js/EngineStart.h"
#include "realm/host/realm.h"
#include "realm/host/realm_registry.h"
#include "realm/host/tarvo_realm_host.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

constexpr size_t kWorkerStackBytes = 8 * 1024 * 1024;
constexpr int kCompositorNice = -5;

struct ThreadStart {
  std::shared_ptr<Realm> realm;
  std::promise<void> published;
};

void threadBody(ThreadStart& start) {
  std::shared_ptr<Realm> realm = start.realm;
  // Names are cut to the kernel's 15 characters.
  pthread_setname_np(pthread_self(), realm->name.substr(0, 15).c_str());
  if (realm->compositor) {
    // Raising priority needs privileges; without them the compositor keeps the default.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kCompositorNice);
  }
  start.published.set_value();

  RealmRunLoop::AnswersDue answersDue;
  // With the host already gone this stays empty, and the loop's turns simply block for work.
  if (auto host = realm->host.lock()) answersDue = host->extensions().pollWebGpuAnswers;
  realm->runLoop->run(
      [&realm](const std::function<void()>& turn) {
        if (realm->turns) realm->turns->run(turn);
        else turn();
      },
      [&realm](const std::function<void()>& batch) { runTaskBatch(realm, batch); }, std::move(answersDue));

  realm->turns.reset();
  // Done while the context still exists, and on this thread, whose cached realm is cleared along
  // with the table entry.
  if (realm->context) unregisterRealmContext(realm->context->get());
  // These script values are released before the context they belong to.
  realm->deliver = {};
  realm->workerMessage = {};
  realm->fireTimer = {};
  realm->frame = {};
  realm->woke = {};
  realm->reportError = {};
  realm->workerKind = {};
  realm->context.reset();
  {
    std::lock_guard lock(realm->endLock);
    // Changed under endLock, so a waiter between its test and its sleep cannot miss the
    // notification.
    realm->ended = true;
  }
  realm->endSignal.notify_all();
  dispatch::wakeMainWaiters();
}

void* threadEntry(void* argument) {
  // Takes over the object startRealmThread releases.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  threadBody(*start);
  return nullptr;
}

}  // namespace

void startRealmThread(const std::shared_ptr<Realm>& realm) {
  // Before the first realm's thread exists, so no thread of the engine's is named after a realm.
  js::startEngineOnThisThread();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (!realm->compositor) pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  size_t stack = 0;
  pthread_attr_getstacksize(&attributes, &stack);
  // Read back from the attributes, since the compositor keeps a platform default not known here.
  realm->stackBytes = stack;

  auto start = std::make_unique<ThreadStart>();
  start->realm = realm;
  std::future<void> published = start->published.get_future();
  pthread_t thread{};
  const int failed = pthread_create(&thread, &attributes, threadEntry, start.get());
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error code and does not set errno. The start object is still owned
  // here, so the throw frees it.
  if (failed) throw std::system_error(failed, std::generic_category(), "realm thread");
  start.release();  // the thread owns it now
  realm->thread = thread;
  published.wait();
}

}  // namespace tarvo::realm
