/*
 * Exercises the bounded queue from the producer's side: refusal when full, the wake-up on the main
 * queue, write order and error reports. The tests pump the main queue themselves to let waiters
 * run, and drain before they look at files or at results gathered on the queue's thread.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "png_test_support.h"
#include "tarvo/capture/png_write_queue.h"
#include "tarvo/dispatch/queue.h"

using namespace std::chrono_literals;
using namespace tarvo;
using namespace tarvo::capture;

namespace {

PixelImage grey(int size, std::uint8_t value) {
  PixelImage image;
  image.width = size;
  image.height = size;
  image.stride = static_cast<std::size_t>(size) * 4;
  image.pixels.assign(image.stride * size, value);
  // Full alpha keeps the grey value unchanged when the encoder undoes premultiplication.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xff;
  return image;
}

class PNGWriteQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/capture-queue-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

}  // namespace

TEST_F(PNGWriteQueueTest, AFullQueueRefusesUntilAWriteEndsThenCallsTheWaiterOnTheMainQueue) {
  PNGWriteQueue queue("record-test", 2);
  // The first write's completion holds its slot until the test lets it go.
  std::promise<void> release;
  // Shared because a std::function must be copyable, which a plain future is not.
  auto released = release.get_future().share();
  ASSERT_TRUE(queue.write(grey(4, 10), dir / "00000.png", [released](auto) { released.wait(); }));
  // The serial queue cannot start this write while the first callback blocks, so both slots stay
  // taken.
  ASSERT_TRUE(queue.write(grey(4, 20), dir / "00001.png", nullptr));
  EXPECT_TRUE(queue.full());
  EXPECT_FALSE(queue.write(grey(4, 30), dir / "00002.png", nullptr)) << "a full queue keeps nothing more";

  bool woken = false;
  queue.whenNotFull([&] { woken = true; });
  EXPECT_FALSE(dispatch::runMainUntil([&] { return woken; }, 100ms)) << "no slot is free yet";
  release.set_value();
  EXPECT_TRUE(dispatch::runMainUntil([&] { return woken; }, 5s));
  queue.drain();
  EXPECT_EQ(queue.waiting(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "00000.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "00001.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "00002.png"));
  // The first byte is red, and the second picture was filled with 20.
  EXPECT_EQ(test::readPNG(dir / "00001.png").rgba.at(0), 20);
}

TEST_F(PNGWriteQueueTest, WritesRunInOrderAndReportTheirErrors) {
  PNGWriteQueue queue("record-test", 8);
  std::vector<std::string> seen;  // only the queue's thread appends
  std::atomic<int> failures = 0;
  for (int i = 0; i < 4; ++i) {
    // The third path lies in a directory that does not exist, so that write fails while the ones
    // after it still run.
    auto path = i == 2 ? dir / "missing" / "x.png" : dir / (std::to_string(i) + ".png");
    ASSERT_TRUE(queue.write(grey(2, 1), path, [&, i](std::optional<std::string> error) {
      seen.push_back(std::to_string(i));
      if (error) ++failures;
    }));
  }
  // Waiting here makes the appends visible to this thread: each job releases its slot under the
  // mutex that drain takes after the callback has run.
  queue.drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(failures, 1);
}
