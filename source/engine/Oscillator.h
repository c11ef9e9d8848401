#pragma once

// Band-limited oscillators computed directly at the output rate: the saw, square and triangle
// read band-limited single cycles (dsp/WaveTables.h), the sine is computed. The formulas are
// written once for T = float (one oscillator, the ring oscillator) and T = Lanes or Lanes8 (the
// unison oscillators of a bank side by side, of one voice or two); all run the same operations
// in the same order, so a lane equals the scalar oscillator exactly.

#include "Lanes.h"
#include "Types.h"
#include "dsp/WaveTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace nvl
{
namespace osc
{
inline float dropWholeCycles (float t) noexcept { return t - std::floor (t); }

template <typename V>
inline V dropWholeCycles (V t) noexcept
{
    for (int k = 0; k < laneCount<V>; ++k)
        t[k] = dropWholeCycles (t[k]);
    return t;
}

// The fractional part of t + dt, for t in [0, 1) and dt >= 0. Increments of a whole cycle
// per sample or more (the top notes transposed up) take the slower path that drops them all.
template <bool wholeCycles, typename T>
inline T advance (T t, T dt) noexcept
{
    T next = t + dt;
    next = next >= 1.0f ? next - 1.0f : next;
    if constexpr (wholeCycles)
        next = dropWholeCycles (next);
    return next;
}

inline float laneOf (float x, int) noexcept { return x; }

template <typename V>
[[gnu::always_inline]] inline float laneOf (V x, int k) noexcept
{
    return x[k];
}

inline void setLane (float& x, int, float value) noexcept { x = value; }
inline void setLane (int& x, int, int value) noexcept { x = value; }

template <typename V, typename Value>
[[gnu::always_inline]] inline void setLane (V& x, int k, Value value) noexcept
{
    x[k] = value;
}

// Table positions rounded toward zero (they are never negative), as whole numbers of the
// lanes' width; and back to floats.
using Ints4 = int __attribute__ ((vector_size (16)));
using Ints8 = int __attribute__ ((vector_size (32)));

template <typename T>
using IndexOf = std::conditional_t<std::is_same_v<T, float>, int, std::conditional_t<sizeof (T) == sizeof (Ints4), Ints4, Ints8>>;

inline int wholeIndex (float x) noexcept { return int (x); }
inline float asFloat (int i) noexcept { return float (i); }

template <typename V>
[[gnu::always_inline]] inline IndexOf<V> wholeIndex (V x) noexcept
{
    return __builtin_convertvector (x, IndexOf<V>);
}

template <typename I>
[[gnu::always_inline]] inline auto asFloat (I i) noexcept
{
    using V = std::conditional_t<sizeof (I) == sizeof (Ints4), Lanes, Lanes8>;
    return __builtin_convertvector (i, V);
}

// Two neighbouring points of a table for each lane, lane k's at base[k] + at[k]: the first
// points in `first`, their neighbours in `second`. Each lane's two points are one 8-byte load,
// and the lanes are put together by shuffles rather than one insertion per point. Only the
// first kRead lanes of each four are read; the others, whose values nobody hears (a voice's
// spare unison lanes), repeat the first lane's points.
template <int kRead = 4>
inline void readPairs (const std::array<const float*, 1>& base, int at, float& first, float& second) noexcept
{
    first = base[0][at];
    second = base[0][at + 1];
}

using PointPair = float __attribute__ ((vector_size (8)));

[[gnu::always_inline]] inline PointPair loadPair (const float* p) noexcept
{
    PointPair pair;
    std::memcpy (&pair, p, sizeof (pair));
    return pair;
}

// Lanes k to k + 3: {first of each}, {second of each}.
template <int kRead, size_t N, typename I>
[[gnu::always_inline]] inline void readFour (const std::array<const float*, N>& base, I at, int k, Lanes& first,
                                             Lanes& second) noexcept
{
    static_assert (kRead >= 1 && kRead <= 4);
    const PointPair p0 = loadPair (base[(size_t) k] + at[k]);
    const PointPair p1 = kRead > 1 ? loadPair (base[(size_t) k + 1] + at[k + 1]) : p0;
    const PointPair p2 = kRead > 2 ? loadPair (base[(size_t) k + 2] + at[k + 2]) : p0;
    const PointPair p3 = kRead > 3 ? loadPair (base[(size_t) k + 3] + at[k + 3]) : p0;
    const Lanes low = __builtin_shufflevector (p0, p1, 0, 1, 2, 3), high = __builtin_shufflevector (p2, p3, 0, 1, 2, 3);
    first = __builtin_shufflevector (low, high, 0, 2, 4, 6);
    second = __builtin_shufflevector (low, high, 1, 3, 5, 7);
}

template <int kRead = 4>
[[gnu::always_inline]] inline void readPairs (const std::array<const float*, 4>& base, Ints4 at, Lanes& first,
                                              Lanes& second) noexcept
{
    readFour<kRead> (base, at, 0, first, second);
}

template <int kRead = 4>
[[gnu::always_inline]] inline void readPairs (const std::array<const float*, 8>& base, Ints8 at, Lanes8& first,
                                              Lanes8& second) noexcept
{
    Lanes first0, second0, first1, second1;
    readFour<kRead> (base, at, 0, first0, second0);
    readFour<kRead> (base, at, 4, first1, second1);
    first = __builtin_shufflevector (first0, first1, 0, 1, 2, 3, 4, 5, 6, 7);
    second = __builtin_shufflevector (second0, second1, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Where each oscillator reads for a run of m samples whose increment moves in a straight line
// from `from` to `to`: the two table levels around the larger increment (dsp/WaveTables.h),
// and the blend between them, which moves with the increment in a straight line too (a blend
// that stepped once a run would ring with side bands at the rate of the runs). Each four lanes
// read only their first kRead (readPairs).
template <typename T, int kRead = 4>
struct TableRead
{
    static constexpr int kCount = laneCount<T>;
    std::array<const float*, kCount> full {}, thin {};
    IndexOf<T> fullMask {}, thinMask {}; // sizes less one (powers of two)
    T fullSize {}, thinSize {}, blend {}, blendStep {};

    [[gnu::always_inline]] TableRead (const wavetable::Wave& wave, T from, T to, int m) noexcept
    {
        for (int k = 0; k < kCount; ++k)
        {
            const float a = laneOf (from, k), b = laneOf (to, k);
            // A voice's spare lanes run at its first oscillator's increments, and read as it does.
            if constexpr (kCount > 1)
            {
                const int first = k & ~3;
                if (k != first && a == from[first] && b == to[first])
                {
                    full[(size_t) k] = full[(size_t) first];
                    thin[(size_t) k] = thin[(size_t) first];
                    fullSize[k] = fullSize[first];
                    thinSize[k] = thinSize[first];
                    fullMask[k] = fullMask[first];
                    thinMask[k] = thinMask[first];
                    blend[k] = blend[first];
                    blendStep[k] = blendStep[first];
                    continue;
                }
            }
            const float top = std::max (a, b);
            const float topPosition = wavetable::position (top);
            const auto choice = wavetable::chooseAt (topPosition);
            const auto& fuller = wave.levels[(size_t) choice.level];
            const auto& thinner = wave.levels[(size_t) std::min (choice.level + 1, wavetable::kLevels - 1)];
            full[(size_t) k] = fuller.data;
            thin[(size_t) k] = thinner.data;
            setLane (fullSize, k, fuller.size);
            setLane (thinSize, k, thinner.size);
            setLane (fullMask, k, int (fuller.size) - 1);
            setLane (thinMask, k, int (thinner.size) - 1);
            // The smaller increment's blend on the same two levels, which serve it too.
            const float low = top == std::min (a, b) ? choice.blend : wavetable::blendBelowAt (choice, topPosition, std::min (a, b));
            const float first = a <= b ? low : choice.blend, last = a <= b ? choice.blend : low;
            setLane (blend, k, first);
            setLane (blendStep, k, (last - first) / float (m));
        }
    }

    // The wave at phase t: each level read with linear interpolation, then the two blended;
    // the blend then steps on to the next sample's.
    [[gnu::always_inline]] T operator() (T t) noexcept
    {
        const T x = t * fullSize, y = t * thinSize;
        const IndexOf<T> wholeX = wholeIndex (x), wholeY = wholeIndex (y);
        const T i = asFloat (wholeX), j = asFloat (wholeY);
        // Masked, so that even a phase that is not a number (which the engine's checks then
        // catch) reads inside the table.
        const IndexOf<T> atX = wholeX & fullMask, atY = wholeY & thinMask;
        T a0, a1, b0, b1;
        readPairs<kRead> (full, atX, a0, a1);
        readPairs<kRead> (thin, atY, b0, b1);
        const T a = a0 + (x - i) * (a1 - a0);
        const T b = b0 + (y - j) * (b1 - b0);
        const T value = a + blend * (b - a);
        blend += blendStep;
        return value;
    }
};

// sin(2 pi t) for t in [0, 1): folded onto a quarter turn, then the odd Taylor series to the
// 11th power. Within 2e-7 of the true sine (closer than sinf of the rounded product 2 pi t),
// and it runs on four lanes at once.
template <typename T>
inline T sine (T t) noexcept
{
    T x = t - 0.5f; // sin (2 pi t) = -sin (2 pi x)
    x = x > 0.25f ? 0.5f - x : x;
    x = x < -0.25f ? -0.5f - x : x;
    const T theta = 6.28318530717958647692f * x;
    const T z = theta * theta;
    T p = -2.50521083854417187751e-8f * z + 2.75573192239858906526e-6f;
    p = p * z - 1.98412698412698412698e-4f;
    p = p * z + 8.33333333333333333333e-3f;
    p = p * z - 1.66666666666666666667e-1f;
    return -(theta + theta * z * p);
}

// Phases come first, waves second: the phase accumulator is the one serial chain of an
// oscillator, so the voice steps all its accumulators in one loop where their latencies
// overlap, and the waves are then computed from the stored phases without any chain.
template <typename T>
struct Phasor
{
    T phase, dt;
    T ramp {}; // added to dt before each step

    // Returns the phase of this sample and steps to the next.
    template <bool wholeCycles>
    T tick() noexcept
    {
        const T t = phase;
        dt += ramp;
        phase = advance<wholeCycles> (t, dt);
        return t;
    }
};

template <typename T, typename WaveFn>
[[gnu::always_inline]] inline void shapeWith (const T* t, T* out, int m, WaveFn&& wave) noexcept
{
    for (int i = 0; i < m; ++i)
        out[i] = wave (t[i]);
}

// Forced inline, as everything here that takes whole vectors: a copy compiled for plain x86-64
// and called from the voice's AVX2 copy would pass 256-bit vectors where that copy does not
// look for them.
//
// Wave values for m stored phases t, read at an increment that moves in a straight line from
// `from` to `to` over the run. The wave is chosen once for the run; any code other than saw,
// square and triangle is a sine.
template <typename T>
[[gnu::always_inline]] inline void shape (int32_t wave, const T* t, T from, T to, T* out, int m) noexcept
{
    using wavetable::kTables;
    switch (wave)
    {
        case (int32_t) Wave::sawtooth: shapeWith (t, out, m, TableRead<T> (kTables[kTables.sawtooth], from, to, m)); break;
        case (int32_t) Wave::square: shapeWith (t, out, m, TableRead<T> (kTables[kTables.square], from, to, m)); break;
        case (int32_t) Wave::triangle: shapeWith (t, out, m, TableRead<T> (kTables[kTables.triangle], from, to, m)); break;
        default: shapeWith (t, out, m, [] (T x) __attribute__ ((always_inline)) { return sine (x); }); break;
    }
}

// The same for m samples of a run of `length` whose first `done` samples are already shaped:
// the tables are chosen for the whole run, and the blend carries on from where the piece
// before left it (and is left where this piece ends), so a run in pieces gives the samples
// it would whole. Of each four lanes the tables are read for the first kRead only.
template <int kRead = 4, typename T>
[[gnu::always_inline]] inline void shape (int32_t wave, const T* t, T from, T to, int length, int done, T& blend,
                                          T* out, int m) noexcept
{
    using wavetable::kTables;
    const auto piece = [&] (const wavetable::Wave& table) __attribute__ ((always_inline))
    {
        TableRead<T, kRead> read (table, from, to, length);
        if (done > 0)
            read.blend = blend;
        shapeWith (t, out, m, read);
        blend = read.blend;
    };
    switch (wave)
    {
        case (int32_t) Wave::sawtooth: piece (kTables[kTables.sawtooth]); break;
        case (int32_t) Wave::square: piece (kTables[kTables.square]); break;
        case (int32_t) Wave::triangle: piece (kTables[kTables.triangle]); break;
        default: shapeWith (t, out, m, [] (T x) __attribute__ ((always_inline)) { return sine (x); }); break;
    }
}

// The increment a run starts from: where the last one ended, or for the first, its own.
template <typename T>
inline T startingIncrement (T last, T dt) noexcept
{
    return last > 0.0f ? last : dt;
}

// m samples of one oscillator on its own, its increment moving in a straight line from where
// the last call left it to dt.
inline void render (OscState& state, float dt, float* out, int m) noexcept
{
    const float from = startingIncrement (state.inc, dt);
    Phasor<float> phasor { state.phase, from, (dt - from) / float (m) };
    float t[64];
    for (int done = 0; done < m;)
    {
        const int n = std::min (m - done, 64);
        const float start = phasor.dt;
        const bool wholeCycles = std::max (start, dt) >= 1.0f;
        for (int i = 0; i < n; ++i)
            t[i] = wholeCycles ? phasor.tick<true>() : phasor.tick<false>();
        shape (state.wave, t, start, phasor.dt, out + done, n);
        done += n;
    }
    state.phase = phasor.phase;
    state.inc = dt;
}
} // namespace osc
} // namespace nvl
