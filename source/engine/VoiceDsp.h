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

// The sounding voices of one control period, in the order their samples are added to the bus,
// each with the state the generator had when the voice joined. While the noise is on, joining
// moves the generator past the voice's two draws per sample at once, so whatever draws next
// sees the sequence it would see had the voice been rendered first; the voice draws its noise
// from the state it kept.
struct VoiceBatch
{
    static constexpr int kCapacity = kVoiceSlots;

    std::array<Voice*, kCapacity> voices {};
    std::array<uint32_t, kCapacity> noiseState {};
    bool noiseOn = false;
    int count = 0;

    void add (Voice& voice, const Snap& snap, Random& rng, int m) noexcept;
};

// One control period of m samples of every voice in the batch: each voice's control step, then
// its samples, added into busL and busR voice after voice.
void renderVoices (VoiceBatch& batch, const Snap& snap, const ControlFrame& frame, float* busL, float* busR,
                   int m) noexcept;

// The same for one voice on its own, its noise drawn from rng.
void renderVoice (Voice& voice, const Snap& snap, const ControlFrame& frame, Random& rng,
                  float* busL, float* busR, int m) noexcept;
} // namespace nvl
