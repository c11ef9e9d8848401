#pragma once

// Small value types shared by the engine's parts. Plain data with inline steps; the engine
// decides when each one runs.

#include <cmath>
#include <cstdint>

namespace nvl
{
// xorshift32, always seeded with a fixed value so renders are repeatable.
struct Random
{
    uint32_t state;

    uint32_t nextBits() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Uniform in [0, 1).
    float next() noexcept { return float (nextBits() >> 8) * (1.0f / 16777216.0f); }
};

// Transposed direct form II; coefficients are normalised (a0 = 1).
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void resetState() noexcept { z1 = z2 = 0.0f; }
};

// One-pole smoother, stepped once per output sample.
struct Smoother
{
    float current = 0.0f;
    float target = 0.0f;
    float coef = 0.001f;

    void setTimeConstant (double tauSeconds, double sampleRate) noexcept
    {
        coef = float (1.0 - std::exp (-1.0 / (tauSeconds * sampleRate)));
    }

    float step() noexcept
    {
        current += (target - current) * coef;
        return current;
    }

    // Whether a step leaves the value as it is: the smoother has come as near its target as
    // its steps reach, and holds that value until the target moves.
    bool holds() const noexcept { return current + (target - current) * coef == current; }
};

// What a smoother that holds returns at every step, with no chain from one sample to the next.
struct HeldValue
{
    float value = 0.0f;
    float step() const noexcept { return value; }
};

// Linear attack, exponential decay toward sustain, exponential release.
struct Envelope
{
    enum Stage : int32_t
    {
        idle = 0,
        attack = 1,
        decaySustain = 2,
        release = 3
    };

    int32_t stage = idle;
    float level = 0.0f;
    float sustain = 0.0f;
    float attackInc = 0.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;

    // Starts a new note from silence.
    void start (double attackSeconds, double decaySeconds, float sustainLevel, double sampleRate) noexcept
    {
        stage = attack;
        level = 0.0f;
        sustain = sustainLevel;
        attackInc = float (1.0 / (std::fmax (1e-4, attackSeconds) * sampleRate));
        decayCoef = float (std::exp (-1.0 / (std::fmax (1e-4, decaySeconds / 3.0) * sampleRate)));
    }

    // Releases from wherever the level is now, with the given time constant.
    void beginRelease (double timeConstantSeconds, double sampleRate) noexcept
    {
        stage = release;
        releaseCoef = float (std::exp (-1.0 / (timeConstantSeconds * sampleRate)));
    }

    // In decay and sustain a step depends on the level alone, so once a step leaves the level as
    // it is, every later one does too: the envelope has settled (often a step above the sustain).
    bool settled() const noexcept
    {
        return stage == decaySustain && (level - sustain) * decayCoef + sustain == level;
    }

    // Whether a step leaves the envelope as it is, now and from here on.
    bool still() const noexcept { return stage == idle || settled(); }

    float step() noexcept
    {
        switch (stage)
        {
            case attack:
                level += attackInc;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    stage = decaySustain;
                }
                break;
            case decaySustain:
                level = (level - sustain) * decayCoef + sustain;
                break;
            case release:
                level *= releaseCoef;
                if (level < 1e-7f)
                {
                    level = 0.0f;
                    stage = idle;
                }
                break;
            default:
                break;
        }
        return level;
    }
};

enum class Wave : int32_t
{
    sawtooth = 0,
    square = 1,
    triangle = 2,
    sine = 3
};

// What one MPE member channel says about its note: bend, pressure and controller 74. Pressure
// and controller 74 count only once they have been seen for the note.
struct NoteExpression
{
    float bendCents = 0.0f;
    float pressure = 0.0f; // 0..1
    float timbre = 0.5f;   // controller 74, 0..1
    bool pressureSeen = false;
    bool timbreSeen = false;
};

struct OscState
{
    int32_t wave = 0;
    float phase = 0.0f; // [0, 1)
    float inc = 0.0f;   // cycles per sample where the last run ended; 0 before the first
};
} // namespace nvl
