#pragma once

// The reverb's response depends on nothing but its time and the sample rate, so instances with
// equal settings in one process read one copy of it.

#include "Convolver.h"

#include <memory>

namespace nvl
{
// Any thread but the audio thread. The partitioned reverb response for this reverb time and rate:
// one that some convolver in the process still holds, or a new one built here.
std::shared_ptr<const PartitionedImpulse> sharedReverbImpulse (double seconds, double sampleRate);
} // namespace nvl
