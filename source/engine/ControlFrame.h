#pragma once

// The engine's rhythm and size, and the engine-wide modulation of one control period: what a
// voice needs to know of the engine to render, without the engine around it.

namespace nvl
{
// Samples between two control steps: modulation, filter designs and grain scheduling move on
// once per period.
inline constexpr int kControlPeriod = 32;
// Voice slots: at most the voice limit sound, the rest fade out after being stolen.
inline constexpr int kVoiceSlots = 16;

// Engine-wide modulation for one control period, read by every voice.
struct ControlFrame
{
    float vibratoCents = 0.0f;
    float filterLfoCents = 0.0f;
    float sweepRatio = 1.0f;
    float brightnessCents = 0.0f;
    float bendCents = 0.0f;
};
} // namespace nvl
