#pragma once

#include "../Params.h"
#include "Engine.h"
#include "KeyTable.h"

namespace nvl
{
// Initialises a voice for a new note: oscillators, ring, filter, envelopes and gains. The random
// draws happen in a fixed order so the same input always renders the same samples. The key's
// pitch comes from the current tuning; without one the key sounds equal-tempered.
void startVoice (Voice& voice, int note, const KeyPitch& pitch, float velocity, const Snap& snap, double sampleRate,
                 Random& rng) noexcept;
inline void startVoice (Voice& voice, int note, float velocity, const Snap& snap, double sampleRate, Random& rng) noexcept
{
    startVoice (voice, note, equalTemperedPitch (note), velocity, snap, sampleRate, rng);
}

// One control period of m samples: the voice's control step, then its samples, added into
// busL and busR.
void renderVoice (Voice& voice, const Snap& snap, const ControlFrame& frame, Random& rng,
                  float* busL, float* busR, int m) noexcept;
} // namespace nvl
