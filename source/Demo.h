#pragma once

#include <array>

namespace nvl
{
// The four demo phrases, four chords each (MIDI notes, lowest first; -1 pads short chords).
using DemoChord = std::array<int, 6>;
inline constexpr std::array<std::array<DemoChord, 4>, 4> kDemoPhrases { {
    { { { 38, 50, 57, 60, 64, 65 }, { 34, 46, 53, 57, 60, 62 }, { 41, 53, 57, 60, 64, 67 }, { 36, 48, 55, 57, 62, 64 } } },
    { { { 45, 57, 60, 64, 71, -1 }, { 41, 53, 57, 64, 67, -1 }, { 48, 55, 59, 64, 67, -1 }, { 40, 52, 55, 59, 62, 66 } } },
    { { { 36, 43, 50, 55, 62, -1 }, { 36, 44, 51, 55, 60, 63 }, { 36, 43, 50, 57, 62, -1 }, { 34, 41, 50, 55, 58, 62 } } },
    { { { 50, 62, 69, 72, 76, -1 }, { 46, 58, 65, 69, 74, -1 }, { 53, 65, 69, 72, 79, -1 }, { 48, 60, 67, 69, 74, 76 } } },
} };

struct DemoSettings
{
    int phrase = 0;            // 0..3
    double chordSeconds = 7.0; // how long each chord is held
};
} // namespace nvl
