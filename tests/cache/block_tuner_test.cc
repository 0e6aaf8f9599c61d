// The tuning rule of the block sizes.
#include "cache/block_tuner.h"

#include <gtest/gtest.h>

namespace {

TEST(BlockTuner, SizesFollowTheTimeOfTheLastTransfer) {
  struct Case {
    uint32_t size;
    uint32_t seconds;
    bool ok;
    uint32_t last_request;
    uint32_t tuned;
  } const cases[] = {
      {65536, 0, true, 4096, 131072},           // faster than the lower bound: doubles
      {65536, 2, true, 4096, 65536},            // within the bounds: stays
      {65536, 4, true, 4096, 65536},
      {65536, 5, true, 4096, 32768},            // slower than the upper bound: halves
      {65536, 0, false, 4096, 32768},           // a failure halves
      {4096, 9, true, 0, hv::kMinTunedBlock},   // never below 4 KiB
      {hv::kMaxTunedBlock, 0, true, 0, hv::kMaxTunedBlock},  // never above 10 MiB
      {65536, 9, true, 131072, 131072},         // never below the latest request
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::BlockTuner::tuned(c.size, c.seconds, c.ok, 2, 4, c.last_request), c.tuned)
        << c.size << " after " << c.seconds << " s";
  }
}

TEST(BlockTuner, AFixedSizeIsNeverTuned) {
  hv::BlockTuner fixed(65536, false, 2, 4);
  EXPECT_EQ(fixed.after_transfer(0, true), 65536u);
  hv::BlockTuner tuned(65536, true, 2, 4);
  tuned.note_request(4096);
  EXPECT_EQ(tuned.after_transfer(0, true), 131072u);
  EXPECT_EQ(tuned.block_size(), 131072u);
}

}  // namespace
