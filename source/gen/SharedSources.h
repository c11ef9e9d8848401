#pragma once

// The grain sources are the same for every instance at one sample rate, so a process keeps one
// set per rate and every instance at that rate reads it.

#include "../sources/SourceSet.h"

#include <memory>

namespace nvl::gen
{
// Any thread. The set for exactly this rate that some instance in the process still holds, or a
// new empty one whose build is queued on the process's source thread. That thread builds one set
// at a time, in the order they were asked for, and stops a build (between sources) once nobody
// holds the set any more; the last holder to let go frees it, on whichever thread it lets go.
std::shared_ptr<SourceSet> sharedSourceSet (double sampleRate);

// Sets alive in the process, for tests and the memory bench.
int liveSourceSets();
} // namespace nvl::gen
