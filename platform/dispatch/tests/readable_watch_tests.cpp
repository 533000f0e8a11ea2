/*
 * Drives ReadableWatch with a pipe the test writes to itself, and checks when the handler runs on
 * the main queue. The handler's answer steers the watch: true keeps it, false ends it. The
 * remaining tests cover the other ways a watch stops or changes hands: cancel, a move, and
 * destruction from within its own handler.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/readable_watch.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Without O_NONBLOCK a handler called with nothing to read would hang the main thread instead
    // of failing the test.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeWrite();
    ::close(read);
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    // Marks the end as closed, so the destructor does not close the same number a second time
    // after a test has called this.
    write = -1;
  }
};

}  // namespace

TEST(ReadableWatch, ReportsDataAndTheEndUntilTheHandlerStops) {
  Pipe pipe;
  std::string text;
  bool ended = false;
  ReadableWatch watch(pipe.read, [&] {
    char buffer[64];
    ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      return true;
    }
    // Zero bytes is the end of the pipe; an error gives -1 and leaves ended false, so the test
    // would fail at its timeout.
    ended = n == 0;
    return false;
  });
  EXPECT_TRUE(watch.active());
  ASSERT_EQ(::write(pipe.write, "ab", 2), 2);
  ASSERT_TRUE(runMainUntil([&] { return text == "ab"; }, 5s));
  ASSERT_EQ(::write(pipe.write, "c", 1), 1);
  pipe.closeWrite();
  ASSERT_TRUE(runMainUntil([&] { return ended; }, 5s));
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(watch.active());
}

TEST(ReadableWatch, ACancelledOrMovedWatchCallsOnlyItsNewOwner) {
  Pipe pipe;
  int calls = 0;
  ReadableWatch first(pipe.read, [&] {
    ++calls;
    char buffer[8];
    return ::read(pipe.read, buffer, sizeof buffer) > 0;
  });
  ReadableWatch moved = std::move(first);
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(moved.active());
  ASSERT_EQ(::write(pipe.write, "x", 1), 1);
  ASSERT_TRUE(runMainUntil([&] { return calls == 1; }, 5s));

  moved.cancel();
  EXPECT_FALSE(moved.active());
  ASSERT_EQ(::write(pipe.write, "y", 1), 1);
  // Nothing may call the cancelled handler: a later watch on the same pipe sees the data.
  bool seen = false;
  ReadableWatch after(pipe.read, [&] {
    seen = true;
    // The "y" is left unread, so the pipe stays readable; answering false is what stops further
    // calls.
    return false;
  });
  ASSERT_TRUE(runMainUntil([&] { return seen; }, 5s));
  EXPECT_EQ(calls, 1);
}

TEST(ReadableWatch, AHandlerMayDropItsOwnWatch) {
  Pipe pipe;
  auto watch = std::make_unique<ReadableWatch>();
  bool called = false;
  *watch = ReadableWatch(pipe.read, [&] {
    called = true;
    // This destroys the watch while its handler is still running; the true returned afterwards
    // must not make the caller touch it again.
    watch.reset();
    return true;
  });
  ASSERT_EQ(::write(pipe.write, "z", 1), 1);
  ASSERT_TRUE(runMainUntil([&] { return called; }, 5s));
  EXPECT_FALSE(watch);
}
