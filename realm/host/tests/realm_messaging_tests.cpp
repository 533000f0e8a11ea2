// Realms talking through the host on their threads: channels, workers, ports with
// transferred buffers and synchronous reads, broadcast channels and shared memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "realm/host/realm_deliveries.h"
#include "realm/host/tests/messaging_fixture.h"

namespace tarvo::realm::testing {
namespace {

// Runs `script` as a task that may block its realm thread; the answer comes later.
std::future<std::string> evaluateLater(const std::shared_ptr<Realm>& realm, const std::string& script) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  performOnRealm(realm, [realm, script, answer] {
    auto completion = realm->context->evaluate(script);
    answer->set_value(completion.ok() ? js::toUtf8(realm->context->get(), completion.value) : "throws");
  });
  return future;
}

// Blocks the realm in a read of its armed `port`, and answers once the read's task runs. A
// loop takes every task queued for it at once, before it runs the first: until the realm took
// the read, a message posted to it could still join the read's turn while the messages posted
// after it came a turn later. From the read's start on, all of them wait for the next turn.
std::future<std::string> readWhenBegun(const std::shared_ptr<Realm>& realm, double port) {
  auto begun = std::make_shared<std::promise<void>>();
  auto started = begun->get_future();
  auto answer = std::make_shared<std::promise<std::string>>();
  auto read = answer->get_future();
  performOnRealm(realm, [realm, port, begun, answer] {
    begun->set_value();
    dispatch::wakeMainWaiters();  // the loop wakes the main thread only as the task ends
    auto completion = realm->context->evaluate("__native.readPort(" + std::to_string(int64_t(port)) + ")");
    answer->set_value(completion.ok() ? js::toUtf8(realm->context->get(), completion.value) : "throws");
  });
  EXPECT_TRUE(dispatch::runMainUntil([&] { return started.wait_for(0s) == std::future_status::ready; }, 5s))
      << "the read did not begin";
  return read;
}

TEST_F(MessagingTest, ChannelsWorkersAndPortsCrossRealms) {
  auto parent = startByPage(1);
  // Native port ids count down in pairs for the whole process, so this channel starts wherever
  // the channels made earlier in the process left the count: at some odd negative id.
  const auto first = nlohmann::json::parse(evaluate(parent, "JSON.stringify(__native.newChannel())"), nullptr, false);
  ASSERT_TRUE(first.is_array() && first.size() == 2 && first[0].is_number_integer()) << first;
  const int64_t a = first[0];
  EXPECT_TRUE(a < 0 && a % 2 != 0) << a;
  EXPECT_EQ(first, nlohmann::json::array({a, a - 1}));
  EXPECT_EQ(evaluate(parent, "JSON.stringify(__native.newChannel())"), nlohmann::json::array({a - 2, a - 3}).dump());
  ASSERT_TRUE(toldEventually("__tarvoWorkerHost.channel(a, b)", 2));
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.channel(a, b)")[1].args, (nlohmann::json{{"a", a - 2}, {"b", a - 3}}));
  const int64_t portId = a - 1;
  const std::string port = std::to_string(portId);

  // A worker gets the first channel's second port and a buffer; the buffer arrives with the
  // same bytes.
  const std::string workerEntry = inlineEntry(std::string(kRecordAll) + "globalThis.__entered = true;");
  const std::string workerId =
      evaluate(parent, "globalThis.worker = __native.spawnWorker('" + workerEntry + "', 'child'); worker");
  auto worker = onlyWorker(parent);
  ASSERT_TRUE(worker);
  EXPECT_EQ(std::to_string(worker->workerId), workerId);
  ASSERT_TRUE(eventually(worker, "globalThis.__entered === true"));
  evaluate(parent, R"(__native.postToWorker(worker, JSON.stringify({port: {"$": "port", "id": )" + port + R"(}}),
                                           [new Uint8Array([9, 8, 7, 250]).buffer]))");
  ASSERT_TRUE(eventually(worker, "messages.length === 1"));
  EXPECT_EQ(evaluate(worker, "JSON.stringify([messages[0].kind, Array.from(new Uint8Array(messages[0].buffers[0]))])"),
            R"(["w",[9,8,7,250]])");

  // The port is the worker's now: the page's message for it goes there, and only the
  // worker may arm it.
  host->message("p", double(portId), "session-1", R"({"via":"port"})");
  ASSERT_TRUE(eventually(worker, "messages.length === 2"));
  EXPECT_EQ(evaluate(worker, "JSON.stringify([messages[1].kind, messages[1].ident, messages[1].data])"),
            R"(["p",)" + port + R"(,{"via":"port"}])");
  EXPECT_EQ(evaluate(parent, "__native.armPort(" + port + ")"), "false");
  EXPECT_EQ(evaluate(worker, "[__native.armPort(" + port + "), __native.armPort(" + port + ")].join()"), "true,false");

  // A blocked read returns the port's next page message instead of a delivery. The worker tells
  // its parent just before it reads, so the message comes while the read waits.
  auto read = evaluateLater(worker, R"(__native.post('w', 0, '"reading"'); __native.readPort()" + port + ")");
  ASSERT_TRUE(eventually(parent, "workerMessages.some(m => m.data === 'reading')"));
  host->message("p", double(portId), "session-1", R"("sync")");
  ASSERT_TRUE(dispatch::runMainUntil([&] { return read.wait_for(0s) == std::future_status::ready; }, 5s));
  EXPECT_EQ(read.get(), R"("sync")");
  EXPECT_EQ(evaluate(worker, "messages.length"), "2");
  EXPECT_EQ(evaluate(worker, "String(__native.readPort(" + port + "))"), "undefined");  // armed for one message only

  // The worker's error post reaches the parent's `workerMessage` with kind "e".
  evaluate(worker, R"(__native.post('e', 0, '"failed"'))");
  ASSERT_TRUE(eventually(parent, "workerMessages.length === 2"));
  EXPECT_EQ(evaluate(parent, "JSON.stringify(workerMessages[1])"),
            R"({"workerId":)" + workerId + R"(,"data":"failed","buffers":[],"kind":"e"})");
  // A page realm's "w" post goes to the page with its own ident.
  evaluate(parent, R"(__native.post('w', 99, '{"up":1}'))");
  ASSERT_TRUE(toldEventually("__tarvoWorkerHost.deliver(k, i, j)"));
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.deliver(k, i, j)")[0].args,
            (nlohmann::json{{"k", "w"}, {"i", 1}, {"j", R"({"up":1})"}}));

  // Stopping a realm blocked in a read makes the read return undefined.
  EXPECT_EQ(evaluate(worker, "__native.armPort(" + port + ")"), "true");
  auto stopped =
      evaluateLater(worker, R"(__native.post('w', 0, '"reading again"'); String(__native.readPort()" + port + "))");
  ASSERT_TRUE(eventually(parent, "workerMessages.some(m => m.data === 'reading again')"));
  host->stopRealm(worker);
  ASSERT_TRUE(dispatch::runMainUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 5s));
  EXPECT_EQ(stopped.get(), "undefined");
  EXPECT_TRUE(waitEnded(worker));
}

// The count of native port ids belongs to the process, so only a process of its own shows
// where it starts: the test runs again in a new copy of this program, which reports the channels
// it made on stderr.
using MessagingDeathTest = MessagingTest;
TEST_F(MessagingDeathTest, AProcessFirstChannelsAreMinusOneAndTwoThenMinusThreeAndFour) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto parent = startByPage(1);
        const std::string channels = evaluate(parent, "JSON.stringify([__native.newChannel(), __native.newChannel()])");
        std::fprintf(stderr, "channels %s\n", channels.c_str());
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), R"(channels \[\[-1,-2\],\[-3,-4\]\])");
}

// Whether resident memory tells what a realm gave back: the address sanitizer holds freed
// memory in its quarantine on purpose.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsReturned = false;
#else
constexpr bool kFreedMemoryIsReturned = true;
#endif

// Resident memory of this process, from the kernel's page counts.
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Scripts that never give their thread back: loops, and microtask chains the engine drains
// after each task, where every microtask returns at once.
struct Endless {
  const char* name;
  const char* loop;
  bool grows;  // holds on to more memory with every step
};
const Endless kEndless[] = {
    {"busy loop", "for (;;) {}", false},
    {"posting loop", "for (;;) { try { __native.post('w', 0, '\"more\"'); } catch (e) {} }", false},
    {"promise chain", "const f = () => Promise.resolve().then(f); f();", true},
    {"await loop", "(async () => { for (;;) await null; })()", false},
    // Started by a later task of the realm's run loop rather than by its entry.
    {"promise chain from a timer", "setTimeout(() => { const f = () => Promise.resolve().then(f); f(); }, 0);", true},
};

// How far memory may stay above where it was before the realm started: the engine keeps some
// of what it freed for the next allocations, while a chain left running grows by hundreds of
// MiB a second.
constexpr double kMemoryToleranceMiB = 48;

// Lets a growing script run until it holds clearly more than the tolerance, so that giving it
// back is seen. Any other script is running already: its "started" note, which the caller waited
// for, is posted by the same run of the script just before its loop, which never returns.
void letRun(const Endless& script, double before) {
  if (script.grows) polledUntil([&] { return residentMiB() > before + 2 * kMemoryToleranceMiB; }, 5s);
}

// Waits a second for the realm to end. A chain left running takes the machine's memory within
// seconds, so a realm still running then ends this test program at once, as a failure.
void expectEndedWithinASecond(const std::shared_ptr<Realm>& realm, const char* script) {
  if (polledUntil([&] { return realm->waitEnded(0ms); }, 1s)) return;
  std::fprintf(stderr, "FAILED: %s in realm %s still runs a second after it was ended; stopping the tests\n", script,
               realm->name.c_str());
  std::_Exit(1);
}

// A worker whose script never returns to its run loop: terminating it ends the script (a
// catch cannot keep it) within a second, ends its thread, gives its memory back, and nothing
// it posted after the terminate arrives.
// A burst posted in one script run reaches the other side in one batch of tasks: every
// message in its order, its transferred buffers with their bytes (none, one, several, empty),
// both to the worker and back to its parent.
TEST_F(MessagingTest, BurstsArriveInOrderWithTheirBuffersBothWays) {
  auto parent = startByPage(1);
  const std::string workerEntry = inlineEntry(std::string(kRecordAll) + "globalThis.__entered = true;");
  evaluate(parent, "globalThis.worker = __native.spawnWorker('" + workerEntry + "', 'child'); worker");
  auto worker = onlyWorker(parent);
  ASSERT_TRUE(worker);
  ASSERT_TRUE(eventually(worker, "globalThis.__entered === true"));
  // Message i carries i % 4 buffers: none, [i], [i, i + 1] and an empty one, [i, i + 1, i + 2].
  const char* burst = R"((post) => {
    for (let i = 0; i < 300; ++i) {
      const buffers = [];
      for (let b = 0; b < i % 4; ++b)
        buffers.push(i % 4 === 2 && b === 1 ? new ArrayBuffer(0) : new Uint8Array([i & 255, b, 7]).buffer);
      post(JSON.stringify({i}), buffers);
    }
  })";
  const char* summary = R"((list) => JSON.stringify(list.map((m) =>
      [m.data.i, m.buffers.map((b) => Array.from(new Uint8Array(b)).join('.')).join('|')])))";
  std::string expected = "[";
  for (int i = 0; i < 300; ++i) {
    std::string buffers;
    for (int b = 0; b < i % 4; ++b) {
      if (b > 0) buffers += "|";
      if (!(i % 4 == 2 && b == 1)) buffers += std::to_string(i & 255) + "." + std::to_string(b) + ".7";
    }
    expected += std::string(i ? "," : "") + "[" + std::to_string(i) + ",\"" + buffers + "\"]";
  }
  expected += "]";

  evaluate(parent, std::string("(") + burst + ")((json, buffers) => __native.postToWorker(worker, json, buffers))");
  ASSERT_TRUE(eventually(worker, "messages.length === 300"));
  EXPECT_EQ(evaluate(worker, std::string("(") + summary + ")(messages)"), expected);

  evaluate(worker, std::string("(") + burst + ")((json, buffers) => __native.post('w', 0, json, buffers))");
  ASSERT_TRUE(eventually(parent, "workerMessages.length === 300"));
  EXPECT_EQ(evaluate(parent, std::string("(") + summary + ")(workerMessages)"), expected);
}

TEST_F(MessagingTest, TerminatingAWorkerInterruptsItsRunningScript) {
  const auto& cases = kEndless;
  auto parent = startByPage(1);
  for (const Endless& c : cases) {
    SCOPED_TRACE(c.name);
    evaluate(parent, "workerMessages.length = 0");
    const double before = residentMiB();
    const std::string entry = inlineEntry(std::string("__native.post('w', 0, '\"started\"');") + c.loop);
    evaluate(parent, "globalThis.worker = __native.spawnWorker('" + entry + "', 'spinner')");
    ASSERT_TRUE(eventually(parent, "workerMessages.length >= 1"));
    auto worker = onlyWorker(parent);
    ASSERT_TRUE(worker);
    letRun(c, before);
    const double running = residentMiB();

    evaluate(parent, "__native.terminateWorker(worker); globalThis.atTerminate = workerMessages.length");
    expectEndedWithinASecond(worker, c.name);
    EXPECT_TRUE(threadGone("spinner"));
    worker.reset();
    EXPECT_TRUE(!kFreedMemoryIsReturned ||
                polledUntil([&] { return residentMiB() < before + kMemoryToleranceMiB; }, 5s))
        << "resident " << residentMiB() << " MiB, " << before << " MiB before the worker, " << running
        << " MiB while it ran";
    // Whatever was still queued from before the terminate is dropped too: the worker has ended,
    // so all it posted is queued to the parent ahead of this evaluation.
    EXPECT_EQ(evaluate(parent, "workerMessages.length - atTerminate"), "0");
  }
}

// The same scripts as a page realm's entry: the page's terminate ("t") ends them within a
// second, with the realm's thread and memory.
TEST_F(MessagingTest, TerminatingAPageRealmInterruptsItsRunningScript) {
  int32_t ident = 20;
  for (const Endless& c : kEndless) {
    // Its posts go to the page, whose recording here would keep every one.
    if (std::string_view(c.name) == "posting loop") continue;
    SCOPED_TRACE(c.name);
    const double before = residentMiB();
    const size_t toldBefore = toldCalls("__tarvoWorkerHost.deliver(k, i, j)").size();
    const nlohmann::json request = {{"url", inlineEntry(std::string("__native.post('w', 0, '\"started\"');") + c.loop)},
                                    {"name", "runaway"},
                                    {"origin", "https://example.test"}};
    host->message("s", ++ident, "session-1", request.dump());
    auto realm = host->pageRealms.at(sessionKey("session-1", ident));
    // The realm's task never ends, so nothing wakes a waiter on its post: look again and again.
    ASSERT_TRUE(polledUntil([&] { return toldCalls("__tarvoWorkerHost.deliver(k, i, j)").size() > toldBefore; }, 5s));
    letRun(c, before);
    const double running = residentMiB();

    host->message("t", ident, "session-1", "{}");
    expectEndedWithinASecond(realm, c.name);
    EXPECT_TRUE(threadGone("runaway"));
    realm.reset();
    EXPECT_TRUE(!kFreedMemoryIsReturned ||
                polledUntil([&] { return residentMiB() < before + kMemoryToleranceMiB; }, 5s))
        << "resident " << residentMiB() << " MiB, " << before << " MiB before the realm, " << running
        << " MiB while it ran";
  }
}

// A transfer list that is a sparse array of a billion entries is refused by its length, before
// any entry is copied or a list of that size is made; the worker gets nothing.
TEST_F(MessagingTest, ATransferListLongerThanAnyRealOneIsRefused) {
  auto parent = startByPage(1);
  const std::string workerEntry = inlineEntry(std::string(kRecordAll) + "globalThis.__entered = true;");
  evaluate(parent, "globalThis.worker = __native.spawnWorker('" + workerEntry + "', 'receiver')");
  auto worker = onlyWorker(parent);
  ASSERT_TRUE(worker);
  ASSERT_TRUE(eventually(worker, "globalThis.__entered === true"));
  EXPECT_EQ(evaluate(parent,
                     "try { __native.postToWorker(worker, '{}', Object.assign([], {length: 1e9})); 'no throw' }"
                     " catch (e) { `${e.name}: ${e.message}` }"),
            "RangeError: transfer list: 1000000000 entries are more than the 65536 allowed");
  evaluate(parent, "__native.postToWorker(worker, '\"after\"', [])");
  ASSERT_TRUE(eventually(worker, "messages.length === 1"));
  EXPECT_EQ(evaluate(worker, "JSON.stringify(messages[0].data)"), "\"after\"");
}

// The queue between two realms is bounded: a producer far ahead of its consumer meets a clear
// error, and every message below the bound arrives, in order.
TEST_F(MessagingTest, QueuesBetweenRealmsAreBoundedAndLoseNothingBelowTheBound) {
  struct Case {
    const char* name;
    bool toWorker;
    size_t messageBytes;  // 0: small numbered messages
    size_t expectedSent;
  };
  const Case cases[] = {
      {"worker to parent, by count", false, 0, kMaxQueuedMessages},
      {"parent to worker, by count", true, 0, kMaxQueuedMessages},
      {"worker to parent, by bytes", false, size_t(1) << 20, kMaxQueuedBytes >> 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, worker, producer, consumer] = startPostingPair(int32_t(&c - cases) + 1, c.toWorker);
    ASSERT_TRUE(producer);

    // The consumer is blocked (in a read of a port of its own) while the producer posts well
    // past the bound; the page's message to that port lets it go.
    const double hold = std::stod(evaluate(consumer,
                                           "globalThis.hold = __native.newChannel()[0]; "
                                           "__native.armPort(hold) ? hold : NaN"));
    ASSERT_FALSE(std::isnan(hold));
    auto busy = readWhenBegun(consumer, hold);
    const std::string send = c.toWorker ? "__native.postToWorker(worker, json)" : "__native.post('w', 0, json)";
    const std::string pad = c.messageBytes ? "'x'.repeat(" + std::to_string(c.messageBytes - 64) + ")" : "''";
    const std::string produced = evaluate(producer, R"(
        (() => {
          let sent = 0, refused = 0, error = '';
          for (let i = 0; i < )" + std::to_string(c.expectedSent + 100) +
                                                        R"(; ++i) {
            const json = JSON.stringify({i, pad: )" + pad +
                                                        R"(}).padEnd()" + std::to_string(c.messageBytes) + R"();
            try { )" + send + R"(; ++sent; } catch (e) { ++refused; error = e.name + ': ' + e.message; }
          }
          return JSON.stringify({sent, refused, error});
        })())");
    auto result = nlohmann::json::parse(produced, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << produced;
    EXPECT_EQ(result["sent"], c.expectedSent);
    EXPECT_EQ(result["refused"], 100);
    EXPECT_NE(result["error"].get<std::string>().find("RangeError: postMessage:"), std::string::npos) << produced;
    EXPECT_NE(result["error"].get<std::string>().find("messages waiting; this message was not sent"), std::string::npos)
        << produced;
    host->message("p", hold, "session-1", R"("go")");
    ASSERT_TRUE(dispatch::runMainUntil([&] { return busy.wait_for(0s) == std::future_status::ready; }, 5s));
    EXPECT_EQ(busy.get(), R"("go")");

    const std::string received = c.toWorker ? "messages" : "workerMessages";
    ASSERT_TRUE(eventually(consumer, received + ".length === " + std::to_string(c.expectedSent), 10s))
        << evaluate(consumer, received + ".length");
    EXPECT_EQ(evaluate(consumer, received + ".every((m, i) => m.data.i === i)"), "true");
    // Drained, the queue takes messages again.
    EXPECT_EQ(evaluate(producer, "(() => { const json = '{\"i\":-1}'; " + send + "; return 'sent'; })()"), "sent");
    ASSERT_TRUE(eventually(consumer, received + ".length === " + std::to_string(c.expectedSent + 1)));
    host->stopRealm(parent);
    EXPECT_TRUE(waitEnded(worker));
  }
}

// Messages that queued up while their receiver was busy arrive in one turn of its loop, in
// order, each handler called whatever the one before it threw; the microtasks they queued
// run at the end of that turn (its one script entry), in order.
TEST_F(MessagingTest, MessagesQueuedTogetherArriveInOrderInOneTurn) {
  struct Case {
    const char* name;
    bool toWorker;
  };
  const Case cases[] = {{"parent to worker", true}, {"worker to parent", false}};
  const char* kOrderedHandler =
      "globalThis.order = []; globalThis.%s = (m) => {"
      "  order.push('message ' + m.data); Promise.resolve().then(() => order.push('microtask ' + m.data));"
      "  if (m.data === 1) throw new Error('only this message');"
      "};";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, worker, producer, consumer] = startPostingPair(int32_t(&c - cases) + 1, c.toWorker);
    ASSERT_TRUE(producer);
    char handler[512];
    std::snprintf(handler, sizeof handler, kOrderedHandler, c.toWorker ? "onmessage" : "onworkermessage");
    evaluate(consumer, handler);

    // The consumer is blocked in a read of a port of its own, begun before the producer posts,
    // so that the messages wait in its queue together.
    const double hold = std::stod(evaluate(consumer,
                                           "globalThis.hold = __native.newChannel()[0]; "
                                           "__native.armPort(hold) ? hold : NaN"));
    ASSERT_FALSE(std::isnan(hold));
    auto busy = readWhenBegun(consumer, hold);
    const std::string send =
        c.toWorker ? "__native.postToWorker(worker, String(i), [])" : "__native.post('w', 0, String(i))";
    evaluate(producer, "for (let i = 0; i < 3; ++i) " + send);
    host->message("p", hold, "session-1", R"("go")");
    ASSERT_TRUE(dispatch::runMainUntil([&] { return busy.wait_for(0s) == std::future_status::ready; }, 5s));

    ASSERT_TRUE(eventually(consumer, "order.length === 6")) << evaluate(consumer, "JSON.stringify(order)");
    EXPECT_EQ(evaluate(consumer, "JSON.stringify(order)"),
              R"(["message 0","message 1","message 2","microtask 0","microtask 1","microtask 2"])");
    host->stopRealm(parent);
    EXPECT_TRUE(waitEnded(worker));
  }
}

TEST_F(MessagingTest, BroadcastsReachEveryOtherMembershipOfTheirNameOnce) {
  auto first = startByPage(1);
  auto second = startByPage(2);
  auto third = startByPage(3, "session-2");  // same origin, another page session
  evaluate(first, R"(__native.post('B', 1, '"room"'); __native.post('B', 4, '"room"'))");
  evaluate(second, R"(__native.post('B', 2, '"room"'); __native.post('B', 3, '"hall"'))");
  evaluate(third, R"(__native.post('B', 5, '"room"'); __native.post('B', 6, '"room"'); __native.post('C', 6, '""'))");

  evaluate(first, R"(__native.post('b', 1, '{"hello":1}'))");
  ASSERT_TRUE(eventually(first, "messages.length === 1"));
  ASSERT_TRUE(eventually(second, "messages.length === 1"));
  ASSERT_TRUE(eventually(third, "messages.length === 1"));
  // A second broadcast reaches each membership after the first one's deliveries: once it is in,
  // a duplicate of the first would be in too.
  evaluate(first, R"(__native.post('b', 1, '{"marker":1}'))");
  for (const auto& realm : {first, second, third})
    ASSERT_TRUE(eventually(realm, "messages.some(m => m.data.marker === 1)"));
  EXPECT_EQ(evaluate(first, "JSON.stringify(messages.map(m => [m.kind, m.ident, m.data, m.origin]))"),
            R"([["b",4,{"hello":1},"https://example.test"],["b",4,{"marker":1},"https://example.test"]])");
  EXPECT_EQ(evaluate(second, "JSON.stringify(messages.map(m => m.ident))"), "[2,2]");
  EXPECT_EQ(evaluate(third, "JSON.stringify(messages.map(m => m.ident))"), "[5,5]");  // 6 left the channel
}

// Words are base64 of little-endian 32-bit values.
std::string words(const std::vector<uint32_t>& values) {
  std::string bytes;
  for (uint32_t value : values)
    for (int shift = 0; shift < 32; shift += 8) bytes += char(value >> shift & 0xFF);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    uint32_t chunk = uint32_t(uint8_t(bytes[at])) << 16;
    if (at + 1 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[at + 1])) << 8;
    if (at + 2 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[at + 2]));
    out += alphabet[chunk >> 18 & 63];
    out += alphabet[chunk >> 12 & 63];
    out += at + 1 < bytes.size() ? alphabet[chunk >> 6 & 63] : '=';
    out += at + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

std::string descriptor(int id, int from, const std::string& base64) {
  return R"({"$":"sab","id":)" + std::to_string(id) + R"(,"from":)" + std::to_string(from) + R"(,"b":")" + base64 +
         R"("})";
}

TEST_F(MessagingTest, SharedBlocksAdoptedFromThePageSyncWordRunsAndWakeWaiters) {
  auto first = startByPage(1);
  auto second = startByPage(2);
  host->message("w", 1, "session-1", R"({"buffer":)" + descriptor(7, 0, words({0, 0, 0, 0, 0, 0})) + "}");
  ASSERT_TRUE(eventually(first, "messages.length === 1"));

  // The realm writes words; after its task the page hears the changed run once.
  EXPECT_EQ(evaluate(first,
                     "globalThis.shared = new Uint32Array(__native.sharedBuffer(7)); "
                     "shared[2] = 5; shared[3] = 6; shared.length"),
            "6");
  ASSERT_TRUE(toldEventually("__tarvoWorkerHost.deliver(k, i, j)"));
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.deliver(k, i, j)")[0].args,
            (nlohmann::json{{"k", "m"}, {"i", 7}, {"j", "[[2,\"" + words({5, 6}) + "\"]]"}}));

  // The page's own write lands in the words and is not sent back.
  host->message("m", 7, "session-1", "[[4,\"" + words({42}) + "\"]]");
  EXPECT_EQ(evaluate(first, "shared[4]"), "42");
  // The realm's next change is told after that task: an echo of the page's write would have been
  // told before it, or with it.
  evaluate(first, "shared[0] = 1");
  ASSERT_TRUE(toldEventually("__tarvoWorkerHost.deliver(k, i, j)", 2));
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.deliver(k, i, j)").size(), 2u);
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.deliver(k, i, j)")[1].args,
            (nlohmann::json{{"k", "m"}, {"i", 7}, {"j", "[[0,\"" + words({1}) + "\"]]"}}));

  // Waits never block; a notify from another realm wakes them with their ids.
  const std::string token = evaluate(first, "globalThis.token = __native.waitShared(7, 8, 5); token");
  EXPECT_EQ(evaluate(first, "__native.waitShared(7, 8, 4)"), "not-equal");
  EXPECT_EQ(evaluate(first, "String(__native.waitShared(7, 6, 5))"), "undefined");
  EXPECT_EQ(evaluate(second, "__native.notifyShared(7, 8, 0)"), "0");
  EXPECT_EQ(evaluate(second, "__native.notifyShared(7, 8, Infinity)"), "1");
  ASSERT_TRUE(eventually(first, "wakeups.length === 1"));
  EXPECT_EQ(evaluate(first, "JSON.stringify(wakeups)"), "[[" + token + "]]");
  EXPECT_EQ(evaluate(second, "(() => { try { __native.sharedBuffer(8) } catch (e) { return typeof e + ': ' + e } })()"),
            "string: native shared memory: unknown buffer");
}

TEST_F(MessagingTest, WordsFarPastTheHighestInUseSyncOnTheHundredAndTwentiethPass) {
  auto realm = startByPage(1);
  host->message("w", 1, "session-1", descriptor(9, 0, words(std::vector<uint32_t>(9000, 0))));
  ASSERT_TRUE(eventually(realm, "messages.length === 1"));
  // Pass 1: the write lies beyond max (0) + 8192 words, so it is not looked at yet.
  evaluate(realm, "globalThis.far = new Uint32Array(__native.sharedBuffer(9)); far[8500] = 3;");
  for (int pass = 2; pass < 120; ++pass) evaluate(realm, "0");
  // Pass 120 scans the whole block after its task; the task itself runs after pass 119's sync,
  // so what the page had heard by then is all that the first 119 passes told.
  auto heard = std::make_shared<std::promise<size_t>>();
  auto heardBefore = heard->get_future();
  performOnRealm(realm, [this, heard] { heard->set_value(toldCalls("__tarvoWorkerHost.deliver(k, i, j)").size()); });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return heardBefore.wait_for(0s) == std::future_status::ready; }, 5s));
  EXPECT_EQ(heardBefore.get(), 0u);
  ASSERT_TRUE(toldEventually("__tarvoWorkerHost.deliver(k, i, j)"));
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.deliver(k, i, j)")[0].args["j"], "[[8500,\"" + words({3}) + "\"]]");
}

TEST_F(MessagingTest, RingsWhoseCapacityIsNotAPowerOfTwoAreRefused) {
  auto realm = startByPage(1);
  constexpr uint32_t ring = 0x50494E42;
  // Header of eight words, then 12 bytes (refused) or 16 bytes (taken) of ring.
  host->message("w", 1, "session-1",
                "[" + descriptor(1, 0, words({0, 0, 0, 0, ring, 0, 0, 0, 0, 0, 0})) + "," +
                    descriptor(2, 0, words({0, 0, 0, 0, ring, 0, 0, 0, 0, 0, 0, 0})) + "]");
  ASSERT_TRUE(eventually(realm, "messages.length === 1"));
  EXPECT_EQ(evaluate(realm, "(() => { try { __native.sharedBuffer(1) } catch (e) { return e } })()"),
            "native shared memory: unknown buffer");
  // The producer writes 8 bytes and advances word 0: the page hears the ring bytes and header.
  EXPECT_EQ(
      evaluate(realm, "const r = new Uint32Array(__native.sharedBuffer(2)); r[8] = 11; r[9] = 12; r[0] = 8; r.length"),
      "12");
  ASSERT_TRUE(toldEventually("__tarvoWorkerHost.deliver(k, i, j)"));
  EXPECT_EQ(toldCalls("__tarvoWorkerHost.deliver(k, i, j)")[0].args["j"],
            "[[8,\"" + words({11, 12}) + "\"],[0,\"" + words({8}) + "\"]]");
}

}  // namespace
}  // namespace tarvo::realm::testing
