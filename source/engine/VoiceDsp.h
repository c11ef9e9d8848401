#pragma once

#include "ControlFrame.h"
#include "KeyTable.h"
#include "Params.h"
#include "Types.h"
#include "Voice.h"

#include <array>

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

// Opens a control period of m samples for the voice: its control step (parameter glide,
// pitch, gains, ring and filter designs, pan motion), after which its samples can be rendered
// in one piece or several. While the noise is on, the generator moves past the voice's two
// draws per sample at once, so whatever draws next sees the sequence it would see had the
// voice been rendered first; the voice draws its noise from the state it kept.
void beginPeriod (Voice& voice, const Snap& snap, const ControlFrame& frame, Random& rng, int m) noexcept;

// The voices rendered together, in the order their samples are added to the bus.
struct VoiceBatch
{
    static constexpr int kCapacity = kVoiceSlots;

    std::array<Voice*, kCapacity> voices {};
    int count = 0;

    void add (Voice& voice) noexcept;
};

// The next m samples of every voice's open period (at most what is left of it), added into
// busL and busR voice after voice.
void renderVoices (const VoiceBatch& batch, float* busL, float* busR, int m) noexcept;

// A whole period of m samples of one voice, its noise drawn from rng.
void renderVoice (Voice& voice, const Snap& snap, const ControlFrame& frame, Random& rng,
                  float* busL, float* busR, int m) noexcept;
} // namespace nvl
