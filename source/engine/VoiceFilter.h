#pragma once

// The voice's main filter: its mode, the two stages' quality and the key-tracked cutoff. Its
// sections are state-variable ones (dsp/StateVariable.h), with the response of the biquad
// designs the effects share (dsp/BiquadDesign.h).

#include "Types.h"
#include "dsp/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
inline FilterMode filterModeFor (float fTypeChoice) noexcept
{
    switch (std::lround (fTypeChoice))
    {
        case 1: return FilterMode::bandpass;
        case 2: return FilterMode::highpass;
        default: return FilterMode::lowpass;
    }
}

// Quality of the main filter's two stages. Resonance is in dB and only the second stage of
// the 24 dB modes carries it; the band-pass stages share one Q that grows with it.
struct StageQ
{
    double first, second;
};

inline StageQ stageQFor (FilterMode mode, double resoDb) noexcept
{
    if (mode == FilterMode::bandpass)
    {
        const double q = 0.6 + 0.25 * resoDb;
        return { q, q };
    }
    return { 1.0, std::pow (10.0, resoDb / 20.0) };
}

// Key-tracked base cutoff, centred on middle C and kept inside the audible range.
inline double baseCutoffHz (double cutoffHz, double semitonesFrom60, double keytrack) noexcept
{
    return std::clamp (cutoffHz * std::exp2 (semitonesFrom60 * keytrack / 12.0), 20.0, 20000.0);
}
} // namespace nvl
