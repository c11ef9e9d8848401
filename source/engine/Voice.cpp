#include "VoiceDsp.h"

#include <cmath>

namespace nvl
{
void startVoice (Voice& v, int note, float velocity, const Snap& snap, double sr, Random& rng) noexcept
{
    v.sampleRate = sr;
    v.note = note;
    v.noteFreq = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    v.unison = std::clamp ((int) std::lround (snap[P::unison]), 1, Voice::kMaxUnison);

    for (int k = 0; k < v.unison; ++k)
    {
        v.oscA[(size_t) k].phase = rng.next();
        v.detuneA[(size_t) k] = (rng.next() - 0.5f) * 4.0f;
    }
    for (int k = 0; k < v.unison; ++k)
    {
        v.oscB[(size_t) k].phase = rng.next();
        v.detuneB[(size_t) k] = (rng.next() - 0.5f) * 4.0f;
    }
    v.driftRate = 0.04f + 0.2f * rng.next();
    v.driftPhase = 0.0f;
    v.scanPhase = 6.28f * rng.next();

    v.ampEnv.start (snap[P::aA], snap[P::aD], snap[P::aS], sr);
    v.filterEnv.start (snap[P::fA], snap[P::fD], snap[P::fS], sr);
    v.grainEnv.start (snap[P::gAtk], snap[P::gDec], snap[P::gSus], sr);
    v.peakGain = 0.16f * (0.45f + 0.55f * velocity);
    v.filterEnvCents = snap[P::fEnv] * 6000.0f;
    v.ringFade = 0.0f;
}

void renderVoice (Voice& v, const Snap&, const ControlFrame&, Random&, float*, float*, int m) noexcept
{
    for (int i = 0; i < m; ++i)
    {
        v.ampEnv.step();
        v.filterEnv.step();
    }
}
} // namespace nvl
