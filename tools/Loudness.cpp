/*
 * Feeds stereo audio to libebur128 and reads back integrated loudness and true peak. add
 * interleaves the two channels through a fixed buffer and may be called repeatedly, since the
 * library's state accumulates; result reads that state without resetting it. If the library could
 * not create its state, add does nothing and result reports silence.
 */
#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nvl
{
struct LoudnessMeter::State
{
    ebur128_state* meter;
    ~State()
    {
        if (meter != nullptr)
            ebur128_destroy (&meter);
    }
};

LoudnessMeter::LoudnessMeter (double rate)
    : state (new State { ebur128_init (2, (unsigned long) std::lround (rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK) }),
      interleaved (2 * 4096)
{
}

// Defined here because unique_ptr needs the complete State to delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const float* left, const float* right, std::size_t frames)
{
    if (state->meter == nullptr)
        return;
    // Frames per pass, 4096: a call with 10000 goes in as 4096, 4096 and 1808.
    const std::size_t chunk = interleaved.size() / 2;
    for (std::size_t start = 0; start < frames; start += chunk)
    {
        const std::size_t n = std::min (chunk, frames - start);
        for (std::size_t i = 0; i < n; ++i)
        {
            const float l = left[start + i], r = right[start + i];
            // A NaN would otherwise linger in the meter's recursive filters and spoil later
            // readings.
            interleaved[2 * i] = std::isfinite (l) ? l : 0.0f;
            interleaved[2 * i + 1] = std::isfinite (r) ? r : 0.0f;
        }
        ebur128_add_frames_float (state->meter, interleaved.data(), n);
    }
}

Loudness LoudnessMeter::result() const
{
    constexpr double silence = -std::numeric_limits<double>::infinity();
    Loudness result { silence, silence };
    if (state->meter == nullptr)
        return result;
    double lufs = 0.0;
    if (ebur128_loudness_global (state->meter, &lufs) == EBUR128_SUCCESS && std::isfinite (lufs))
        result.lufs = lufs;
    double peak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        double channelPeak = 0.0;
        if (ebur128_true_peak (state->meter, ch, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);
    }
    // Full scale, 1.0, gives 0 dBTP and 0.5 about -6.02; a zero peak keeps -inf.
    if (peak > 0.0)
        result.truePeakDbtp = 20.0 * std::log10 (peak);
    return result;
}
} // namespace nvl
