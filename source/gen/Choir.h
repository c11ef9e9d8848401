#pragma once

// The three sung sources: glottal pulses through a five-formant vocal tract, eleven renderings
// half an octave apart, with the vowel moving from "u" to "i" along each buffer.

#include "../sources/SourceSet.h"

#include <array>
#include <cstdint>

namespace nvl::gen
{
struct Formants
{
    std::array<double, 5> freq {};      // F1..F5, Hz
    std::array<double, 5> bandwidth {}; // B1..B5, Hz
};

// type: 0 bass, 1 tenor, 2 alto, 3 soprano (continuous); vowel: 0 "u" .. towards 1 "i".
Formants formantAt (double type, double vowel) noexcept;

// f0 of rendering k (0..10): 55 Hz to 1760 Hz in half-octave steps.
float choirPitch (int k) noexcept;

// mode 0 SATB choir, 1 breathy choir, 2 solo voice. Fills source and marks it ready.
void makeChoir (Source& source, int mode, double sampleRate, uint32_t seed);
} // namespace nvl::gen
