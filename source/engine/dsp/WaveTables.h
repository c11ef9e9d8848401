#pragma once

// Band-limited single cycles of the saw, square and triangle, in levels a quarter of an octave
// apart: level j holds the partials that an increment of up to kFullestIncrement x 2^(j/4)
// cycles per sample still plays below Nyquist, and the last level is silence. An oscillator
// reads the two levels around its increment and blends them by where the increment lies
// between their limits, so a partial fades out on its way to Nyquist instead of folding back
// or switching off at once. Tables are built once, when the program loads, and never change.
//
// Every level holds at least sixteen points per cycle of its highest partial (and 4096 points
// at the least): read with linear interpolation, the images of the table's points then stay
// near -76 dB below a full saw.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nvl
{
namespace wavetable
{
// The fullest level reaches Nyquist from 43 Hz up at 44.1 kHz; lower notes lose their partials
// above 512 times their pitch (16.7 kHz at note 24), which keeps the tables small and quick to
// build when the program loads.
constexpr int kMaxPartials = 512;
constexpr int kLevelsPerOctave = 4;
// Partials 512 down to 1 over nine octaves, then the level where the last partial has faded.
constexpr int kLevels = 9 * kLevelsPerOctave + 2;
// The largest increment at which the fullest level folds nothing.
constexpr float kFullestIncrement = 0.5f / float (kMaxPartials);

// One level: `size` points of a cycle, and one more (the first again) so that reading between
// the last point and the next cycle needs no wrap.
struct Level
{
    const float* data;
    float size;
};

struct Wave
{
    std::array<Level, kLevels> levels;
};

// The levels an increment reads: `level` and the next one, weighted 1 - blend and blend.
struct Choice
{
    int level;
    float blend;
};

// Where an increment lies in quarter octaves above the fullest level's limit; at and below -1
// only the fullest level is read.
inline float position (float increment) noexcept
{
    return std::max (-1.0f, std::log2 (increment * (1.0f / kFullestIncrement)) * float (kLevelsPerOctave));
}

// The levels for an increment at position x (position (increment)).
inline Choice chooseAt (float x) noexcept
{
    const float below = std::floor (x);
    const int level = int (below) + 1;
    if (level >= kLevels - 1)
        return { kLevels - 1, 0.0f };
    return { level, x - below };
}

// The blend of a smaller increment on the levels chosen for a larger one at position
// chosenPosition, which serve it too: where it lies below them, the fuller level alone.
inline float blendBelowAt (Choice chosen, float chosenPosition, float smaller) noexcept
{
    if (chosen.level >= kLevels - 1)
        return 0.0f;
    return std::max (0.0f, chosen.blend - (chosenPosition - position (smaller)));
}

// Highest partial of level j: the most whose top stays at or below Nyquist up to the level's
// limit, kMaxPartials x 2^(-j/4) rounded down (exact at whole octaves).
inline int partialsOf (int level) noexcept
{
    if (level >= kLevels - 1)
        return 0;
    const int octaves = level / kLevelsPerOctave, quarters = level % kLevelsPerOctave;
    return int (std::floor (double (kMaxPartials >> octaves) * std::exp2 (-quarters / double (kLevelsPerOctave)) + 1e-9));
}

inline int pointsFor (int partials) noexcept
{
    int points = 4096;
    while (points < 16 * partials)
        points *= 2;
    return points;
}

class Tables
{
public:
    enum Shape
    {
        sawtooth,
        square,
        triangle,
        shapes
    };

    Tables()
    {
        // Where each level lies within a shape's tables; levels with the same partials share one
        // table. Every shape has the same layout.
        std::array<size_t, kLevels - 1> offset {};
        size_t perShape = 0;
        for (int j = 0; j < kLevels - 1; ++j)
        {
            if (j > 0 && partialsOf (j) == partialsOf (j - 1))
            {
                offset[(size_t) j] = offset[(size_t) j - 1];
                continue;
            }
            offset[(size_t) j] = perShape;
            perShape += (size_t) pointsFor (partialsOf (j)) + 1;
        }
        constexpr size_t kSilence = 2; // the silent level's two points come first
        storage.assign (kSilence + shapes * perShape, 0.0f);

        for (int s = 0; s < shapes; ++s)
        {
            float* tables = storage.data() + kSilence + (size_t) s * perShape;
            auto& levels = waves[(size_t) s].levels;
            for (int j = 0; j < kLevels - 1; ++j)
                levels[(size_t) j] = { tables + offset[(size_t) j], float (pointsFor (partialsOf (j))) };
            levels[kLevels - 1] = { storage.data(), 1.0f };
            fill (Shape (s), tables, offset);
        }
    }

    const Wave& operator[] (Shape shape) const noexcept { return waves[(size_t) shape]; }

private:
    // The Fourier series of the ideal waves, which run from -1 to 1 like the naive ones: the saw
    // rises through the cycle, the square is high in its first half and the triangle rises
    // from -1 at the start of the cycle to 1 at its middle.
    static double amplitudeOf (Shape shape, int partial) noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        switch (shape)
        {
            case sawtooth: return -2.0 / (pi * partial);
            case square: return partial % 2 == 1 ? 4.0 / (pi * partial) : 0.0;
            default: return partial % 2 == 1 ? -8.0 / (pi * pi * partial * partial) : 0.0;
        }
    }

    // Sums the partials with exact angles: partial h at point i is at angle 2 pi (h i mod N) / N.
    // Levels are filled from the fewest partials up, so each table of a size adds only the
    // partials its smaller neighbour lacks.
    static void fill (Shape shape, float* tables, const std::array<size_t, kLevels - 1>& offset)
    {
        constexpr double twoPi = 6.28318530717958647692;
        std::vector<double> sine, sum;
        int summed = 0;
        for (int j = kLevels - 2; j >= 0; --j)
        {
            const int partials = partialsOf (j), points = pointsFor (partials);
            if ((int) sum.size() != points)
            {
                sine.resize ((size_t) points);
                for (int i = 0; i < points; ++i)
                    sine[(size_t) i] = std::sin (twoPi * i / points);
                sum.assign ((size_t) points, 0.0);
                summed = 0;
            }
            // The triangle's partials are cosines: sines a quarter turn on.
            const int shift = shape == triangle ? points / 4 : 0, mask = points - 1;
            for (int h = summed + 1; h <= partials; ++h)
            {
                const double a = amplitudeOf (shape, h);
                if (a != 0.0)
                    for (int i = 0; i < points; ++i)
                        sum[(size_t) i] += a * sine[(size_t) ((h * i + shift) & mask)];
            }
            summed = partials;
            float* out = tables + offset[(size_t) j];
            for (int i = 0; i < points; ++i)
                out[i] = float (sum[(size_t) i]);
            out[points] = out[0];
        }
    }

    std::vector<float> storage;
    std::array<Wave, shapes> waves {};
};

// Built while the program loads, before any audio runs; read-only from then on.
inline const Tables kTables;
} // namespace wavetable
} // namespace nvl
