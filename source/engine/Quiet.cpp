#include "Quiet.h"

#include "Effects.h"
#include "ReverbImpulse.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace
{
// The voice's releases have a time constant of this share of their parameter's seconds, and a
// voice stops once both envelopes are below kVoiceEnd (Engine).
constexpr double kReleaseShare = 0.25;
constexpr double kVoiceEnd = 1e-6;
// Grains keep starting until this share of the grain release after the note-off, and the last
// one lasts at most 1.25 grain sizes.
constexpr double kGrainStopShare = 1.3;
constexpr double kLongestGrainShare = 1.25;
// The reverb's impulse falls 60 dB over the reverb time.
constexpr double kReverbDbPerTime = 60.0;
} // namespace

double tailSeconds (const Snap& snap, double sampleRate)
{
    const double releaseSeconds = std::max (snap[P::aR], snap[P::gRel]);
    const double voice = std::max (kReleaseShare * releaseSeconds * std::log (1.0 / kVoiceEnd),
                                   kGrainStopShare * snap[P::gRel] + kLongestGrainShare * snap[P::gSize] / 1000.0);

    // Each pass through one echo line lasts the echo time; the loop takes two passes.
    double echo = 0.0;
    if (snap[P::dMix] > 0.0f)
    {
        const double roundTrip = 2.0 * (snap[P::dTime] + 1.0 / sampleRate);
        const double loopGain = Effects::echoLoopGain (snap[P::dFb], sampleRate);
        const double tripsToQuiet = loopGain > 0.0 ? kQuietDb / (-20.0 * std::log10 (loopGain)) : 0.0;
        echo = roundTrip * (1.0 + tripsToQuiet);
    }

    double reverb = 0.0;
    if (snap[P::rMix] > 0.0f)
        reverb = preDelaySamples (sampleRate) / sampleRate + snap[P::rSize] * kQuietDb / kReverbDbPerTime;

    return voice + echo + reverb + Effects::kQuietHoldSeconds;
}
} // namespace nvl
