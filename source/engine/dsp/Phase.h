#pragma once

// Phases of the slow oscillators (LFOs, drift, chorus) in radians, kept in [0, 2 pi].

#include "Constants.h"

namespace nvl
{
// Radians an oscillator at rateHz turns in the given number of samples.
inline float phaseStep (double rateHz, int samples, double sampleRate) noexcept
{
    return float (rateHz * kTwoPi * samples / sampleRate);
}

// A step never exceeds a turn, so one subtraction brings the phase back; a phase that is no
// longer a number starts again from 0.
inline void advancePhase (float& phase, float step) noexcept
{
    phase += step;
    if (! (phase <= kTwoPiF))
        phase = phase > kTwoPiF ? phase - kTwoPiF : 0.0f;
}
} // namespace nvl
