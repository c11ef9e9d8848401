/*
 * Synthesises the reverb's stereo response as decaying noise and brings it to a set level.
 * makeReverbImpulse leaves the pre-delay at zero, fills the rest of each channel from one seeded
 * generator, then passes the whole buffer to normalise, which scales both channels by the same
 * factor.
 */
#include "ReverbImpulse.h"

#include "Types.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace
{
// A browser's convolver scales every response to this power, referred to 44.1 kHz.
constexpr double kGainCalibration = 0.00125;
constexpr double kGainCalibrationRate = 44100.0;
constexpr double kMinPower = 0.000125;

void normalise (juce::AudioBuffer<float>& impulse, double sampleRate)
{
    double sumSquares = 0.0;
    for (int ch = 0; ch < impulse.getNumChannels(); ++ch)
    {
        const float* samples = impulse.getReadPointer (ch);
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            sumSquares += double (samples[i]) * samples[i];
    }
    const double count = double (impulse.getNumChannels()) * impulse.getNumSamples();
    // The silent pre-delay counts in this average too. The floor limits the boost of a very quiet
    // response: at 44.1 kHz the scale cannot exceed 0.00125 / 0.000125 = 10.
    const double power = std::max (kMinPower, std::sqrt (sumSquares / count));
    const double scale = kGainCalibration * (kGainCalibrationRate / sampleRate) / power;
    impulse.applyGain (float (scale));
}
} // namespace

juce::AudioBuffer<float> makeReverbImpulse (double seconds, double sampleRate)
{
    const int pre = preDelaySamples (sampleRate);
    const int len = int (seconds * sampleRate);
    juce::AudioBuffer<float> impulse (2, pre + len);
    impulse.clear();

    const double fadeInSamples = 0.01 * sampleRate;
    Random rng { kReverbSeed }; // runs on from the left channel into the right
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = impulse.getWritePointer (ch) + pre;
        double y = 0.0;
        for (int v = 0; v < len; ++v)
        {
            const double x = 2.0 * rng.next() - 1.0;
            const double t = v / sampleRate;
            const double a = std::min (0.92, 0.1 + 0.8 * t / seconds); // the tail grows darker
            // The weights a and 1 - a add up to one, so the filter darkens the noise without
            // raising its level. The fade-in below stays out of y, or it would feed back into
            // later samples.
            y = a * y + (1.0 - a) * x * std::pow (10.0, -3.0 * t / seconds);
            out[v] = float (std::min (1.0, v / fadeInSamples) * y);
        }
    }
    normalise (impulse, sampleRate);
    return impulse;
}
} // namespace nvl
