// Calendar time and pauses, behind a switch that tests can drive: the cache
// lifetimes, the block timing and the retry pauses all read this clock.
// Thread-safe; the test hooks are meant to be set while no worker runs.
#pragma once

#include <cstdint>
#include <functional>

// Calendar seconds since 1970-01-01 UTC (the runtime's time()).
int64_t PlatformTime();

// Pauses the calling thread for a_nMilliseconds.
void PlatformSleepMs(uint32_t a_nMilliseconds);

// Test hooks: replace the clock or the pause; an empty function restores the
// real one.
void SetPlatformTimeForTest(std::function<int64_t()> a_fnTime);
void SetPlatformSleepForTest(std::function<void(uint32_t)> a_fnSleep);
