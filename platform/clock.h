// Calendar time and pauses. Tests can drive the clock, which the cache
// lifetimes, the disk information and the block timing read.
// Thread-safe; the test hooks are meant to be set while no worker runs.
#pragma once

#include <cstdint>
#include <functional>

// Calendar seconds since 1970-01-01 UTC (the runtime's time()).
int64_t PlatformTime();

// Pauses the calling thread for a_nMilliseconds.
void PlatformSleepMs(uint32_t a_nMilliseconds);

// Test hook: replaces the clock; an empty function restores the real one.
void SetPlatformTimeForTest(std::function<int64_t()> a_fnTime);
