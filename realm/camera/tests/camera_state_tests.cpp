// Frames, retains, leases and generations of one camera state: what keeps a frame alive, what
// retires it, and that a generation change gives every producer hold back exactly once.
#include "realm/camera/tarvo_camera_state.h"

#include "fake_pixel_buffer.h"

#include <gtest/gtest.h>

namespace tarvo::realm::camera {
namespace {

using testing::FakePixelBuffer;

// What a script would hold of a frame, plus the fake buffer, kept so that its lock count can still
// be read once the state has let the frame go.
struct Frame {
  uint64_t token, guest, producer, allocation;
  std::shared_ptr<FakePixelBuffer> buffer;
};

class CameraStateTest : public ::testing::Test {
 protected:
  // Takes in a frame with the state's current generations and takes it as a script would.
  Frame capture() {
    auto buffer = FakePixelBuffer::bgra(2, 2);
    // Intake answers 0 for a dropped frame, so the token is checked before it is used.
    const uint64_t token = state.frameIntake(buffer, state.guestGeneration(), state.producerGeneration());
    EXPECT_NE(token, 0u);
    auto taken = state.takeLatest();
    EXPECT_TRUE(taken);
    EXPECT_EQ(taken->first, token);
    // The identity comes from the frame's own description and not from the state, whose
    // generations may move on while the test still holds the frame.
    return {token, taken->second.guestGeneration, taken->second.producerGeneration, taken->second.allocationGeneration,
            buffer};
  }

  // Only a CameraError becomes text. Another kind of exception passes through and fails the test,
  // so a refusal of the wrong type cannot go unnoticed.
  static std::string failure(const std::function<void()>& operation) {
    try {
      operation();
      return "ok";
    } catch (const CameraError& error) {
      return error.what();
    }
  }

  TarvoCameraState state;
};

TEST_F(CameraStateTest, AFrameLivesWhileAnyoneHoldsIt) {
  // The count starts at 1 and the retain makes it 2. The two releases bring it to 0, which retires
  // the frame, but the lease keeps the entry and its locked buffer until it ends.
  Frame frame = capture();
  state.retain(frame.token, frame.guest, frame.producer);
  const uint64_t lease = state.createLease(frame.token, frame.guest, frame.producer, frame.allocation, 1);
  state.releaseFrame(frame.token, frame.guest, frame.producer);  // the producer's hold
  state.releaseAllocation(frame.token, frame.guest, frame.producer);
  EXPECT_EQ(state.allocationCount(), 1u) << "the lease still holds it";
  EXPECT_EQ(frame.buffer->locks, 1);
  EXPECT_EQ(failure([&] { state.retain(frame.token, frame.guest, frame.producer); }), kGenericRefusal)
      << "a frame nobody retains is retired";
  state.endLease(lease, frame.guest, frame.producer, 1);
  EXPECT_EQ(state.allocationCount(), 0u);
  EXPECT_EQ(frame.buffer->locks, 0) << "the buffer is unlocked and let go with its last description";
  // Nothing is registered under the token any more, so this is the generic refusal and not the
  // message for a reference released too often.
  EXPECT_EQ(failure([&] { state.releaseAllocation(frame.token, frame.guest, frame.producer); }), kGenericRefusal);
}

TEST_F(CameraStateTest, ReleasingTwiceAndForeignLeaseEndsFail) {
  Frame frame = capture();
  state.retain(frame.token, frame.guest, frame.producer);
  const uint64_t lease = state.createLease(frame.token, frame.guest, frame.producer, frame.allocation, 1);
  // The count does not record whose hold is given back: two plain releases use up both the
  // script's and the producer's, 2 to 0. The third finds the entry still there because of the
  // lease, and so gets the specific message.
  state.releaseAllocation(frame.token, frame.guest, frame.producer);
  state.releaseAllocation(frame.token, frame.guest, frame.producer);
  EXPECT_EQ(failure([&] { state.releaseAllocation(frame.token, frame.guest, frame.producer); }),
            "camera pixel buffer reference was already released");
  // The lease belongs to binding 1; the right id and generations are not enough to end it from
  // binding 2.
  EXPECT_EQ(failure([&] { state.endLease(lease, frame.guest, frame.producer, 2); }),
            "camera pixel buffer lease was already released or has another owner");
  EXPECT_EQ(state.leaseCount(), 1u) << "a refused end leaves the lease in place";
  state.endLease(lease, frame.guest, frame.producer, 1);
  EXPECT_EQ(failure([&] { state.endLease(lease, frame.guest, frame.producer, 1); }),
            "camera pixel buffer lease was already released or has another owner");
}

TEST_F(CameraStateTest, AtMostThreeFramesAreHeldAndAnUntakenOneIsReplaced) {
  // Both frames have been taken but not released, so the producer's holds keep them and two of the
  // three places are filled.
  Frame a = capture(), b = capture();
  auto untaken = FakePixelBuffer::bgra(2, 2);
  const uint64_t first = state.frameIntake(untaken, state.guestGeneration(), state.producerGeneration());
  ASSERT_NE(first, 0u);
  const uint64_t second =
      state.frameIntake(FakePixelBuffer::bgra(2, 2), state.guestGeneration(), state.producerGeneration());
  EXPECT_NE(second, 0u) << "the untaken latest frame makes room for the next";
  // The replaced buffer is unlocked during the intake itself, not at some later cleanup.
  EXPECT_EQ(untaken->locks, 0);
  // Taking the frame means it can no longer be replaced, which is what makes the next intake fail
  // for lack of room.
  EXPECT_EQ(state.takeLatest()->first, second);
  EXPECT_EQ(state.allocationCount(), 3u);
  EXPECT_EQ(state.frameIntake(FakePixelBuffer::bgra(2, 2), state.guestGeneration(), state.producerGeneration()), 0u)
      << "three frames held by scripts: the new one is dropped";
  // Giving back one frame is enough for the next intake to succeed.
  state.releaseFrame(a.token, a.guest, a.producer);
  EXPECT_NE(state.frameIntake(FakePixelBuffer::bgra(2, 2), state.guestGeneration(), state.producerGeneration()), 0u);
  (void)b;
}

TEST_F(CameraStateTest, AProducerGenerationChangeReleasesEveryHoldExactlyOnce) {
  Frame kept = capture(), plain = capture();
  state.retain(kept.token, kept.guest, kept.producer);  // count 2: producer and script
  const uint64_t latest =
      state.frameIntake(FakePixelBuffer::bgra(2, 2), state.guestGeneration(), state.producerGeneration());
  ASSERT_NE(latest, 0u);
  ASSERT_EQ(state.allocationCount(), 3u);
  // Three frames go in with counts 2, 1 and 1. Each loses the producer's hold, so only the kept
  // one survives, with count 1.
  state.advanceProducerGeneration();
  EXPECT_EQ(state.allocationCount(), 1u) << "frames held only by the producer go";
  EXPECT_EQ(plain.buffer->locks, 0);
  // An empty result and not a throw: the state is still open and simply has no latest frame.
  EXPECT_FALSE(state.takeLatest());
  EXPECT_EQ(failure([&] { state.retain(kept.token, kept.guest, kept.producer); }), kGenericRefusal);
  // The script's own hold is still there, once.
  state.releaseAllocation(kept.token, kept.guest, kept.producer);
  EXPECT_EQ(state.allocationCount(), 0u);
  EXPECT_EQ(failure([&] { state.releaseFrame(kept.token, kept.guest, kept.producer); }), kGenericRefusal);
  EXPECT_EQ(state.producerGeneration(), 2u);
}

TEST_F(CameraStateTest, AGuestGenerationChangeRetiresFramesButNotLeases) {
  Frame frame = capture();
  const uint64_t lease = state.createLease(frame.token, frame.guest, frame.producer, frame.allocation, 1);
  // An equal generation does not count as an advance; it has to be greater.
  EXPECT_EQ(failure([&] { state.advanceGuestGeneration(state.guestGeneration()); }),
            "camera guest generation must advance");
  state.advanceGuestGeneration(5);
  EXPECT_EQ(failure([&] { state.retain(frame.token, frame.guest, frame.producer); }), kGenericRefusal);
  EXPECT_EQ(failure([&] { state.createLease(frame.token, frame.guest, frame.producer, frame.allocation, 1); }),
            kGenericRefusal);
  // The lease alone keeps the frame. That ending it brings the count to 0 shows that the guest
  // change also gave back the producer's hold, which this test never releases.
  EXPECT_EQ(state.allocationCount(), 1u);
  state.endLease(lease, frame.guest, frame.producer, 1);
  EXPECT_EQ(state.allocationCount(), 0u);
  // The current generation is 5, so this gives max(5 + 1, 2) = 6, and the next call gives max(6 +
  // 1, 40) = 40.
  EXPECT_EQ(state.prepareGuestGeneration(2), 6u) << "a minimum below the current one gives current + 1";
  EXPECT_EQ(state.prepareGuestGeneration(40), 40u);
}

TEST_F(CameraStateTest, StaleGenerationsAndRetiredBindingsAreRefused) {
  // Read before the change, like a capture callback that started under the old generations. Its
  // frame is dropped with 0, not refused with an exception.
  const uint64_t guest = state.guestGeneration(), producer = state.producerGeneration();
  state.advanceProducerGeneration();
  EXPECT_EQ(state.frameIntake(FakePixelBuffer::bgra(2, 2), guest, producer), 0u);
  EXPECT_EQ(state.allocationCount(), 0u);
  Frame frame = capture();
  // Token and both generations are right here; an allocation generation that is off by one is
  // enough for a refusal.
  EXPECT_EQ(failure([&] { state.createLease(frame.token, frame.guest, frame.producer, frame.allocation + 1, 1); }),
            kGenericRefusal);
  // The frame itself is live, so the refusal below can only come from the binding. Retirement goes
  // by id: binding 8 may still read.
  state.retireBinding(7);
  EXPECT_EQ(failure([&] { state.createLease(frame.token, frame.guest, frame.producer, frame.allocation, 7); }),
            kGenericRefusal);
  EXPECT_FALSE(state.readable(frame.guest, 7));
  EXPECT_TRUE(state.readable(frame.guest, 8));
}

TEST_F(CameraStateTest, ClosingKeepsLeasedFramesUntilTheirLeasesEnd) {
  Frame leased = capture(), retained = capture();
  const uint64_t lease = state.createLease(leased.token, leased.guest, leased.producer, leased.allocation, 1);
  // The retained frame has count 2 and no lease. Closing drops it all the same: script holds do
  // not outlast a close, leases do.
  state.retain(retained.token, retained.guest, retained.producer);
  state.close();
  EXPECT_EQ(state.allocationCount(), 1u);
  EXPECT_EQ(leased.buffer->locks, 1);
  EXPECT_EQ(retained.buffer->locks, 0);
  EXPECT_EQ(failure([&] { state.takeLatest(); }), kGenericRefusal);
  EXPECT_EQ(failure([&] { state.advanceProducerGeneration(); }), kGenericRefusal);
  state.endLease(lease, leased.guest, leased.producer, 1);
  EXPECT_EQ(leased.buffer->locks, 0);
}

TEST_F(CameraStateTest, OneProducerAtATime) {
  state.becomeProducer(1);
  EXPECT_EQ(failure([&] { state.becomeProducer(2); }), "camera capture already has a native producer");
  EXPECT_EQ(failure([&] { state.clearProducer(2); }), "camera capture has another owner");
  state.clearProducer(1);
  // Called without the helper, so a refusal would throw and fail the test. It passes only if the
  // owner's own clear freed the place.
  state.becomeProducer(2);
}

}  // namespace
}  // namespace tarvo::realm::camera
