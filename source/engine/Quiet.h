#pragma once

// When the chain counts as silent, and how long a program's sound can last after its notes end.

#include "Params.h"

namespace nvl
{
// Inside the chain, below this every stage counts as silent: about -126 dBFS, so that even after
// the output stage's makeup gain nothing that is dropped reaches -120 dBFS.
inline constexpr float kQuietLevel = 5e-7f;
inline constexpr double kQuietDb = 126.0;

// Seconds from the last note-off until the output is exact zero, for these parameters at this
// rate: the slowest release of a voice and its grains, then the echo ringing out, then the
// reverb's decay, each down to the quiet level, and the time the chain listens for silence
// before it stops. A bound, not an estimate: each stage is taken from full scale.
double tailSeconds (const Snap& snap, double sampleRate);
} // namespace nvl
