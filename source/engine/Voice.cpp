#include "Oscillator.h"
#include "RingMod.h"
#include "VoiceDsp.h"
#include "VoiceFilter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace nvl
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr int kPeriod = Engine::kControlPeriod;
constexpr int kMaxUnison = Voice::kMaxUnison;

// Everything the sample loop needs for one control period of one voice.
struct VoiceControl
{
    std::array<float, kMaxUnison> incA {}, incB {}; // cycles per sample
    std::array<float, kMaxUnison> leftA {}, rightA {}, leftB {}, rightB {};
    float dryA = 0.0f, gainB = 0.0f, noiseGain = 0.0f;
    float ringGain = 0.0f, ringInc = 0.0f;
    bool ringOn = false;
    float panMotion = 0.0f; // p of the stereo panner, -1..1
    float panCos = 0.0f, panSin = 1.0f;
};

// Unison positions across the stereo field and the detune range: -1..1, centre for one.
float spreadPosition (int k, int unison) noexcept
{
    return unison < 2 ? 0.0f : 2.0f * float (k) / float (unison - 1) - 1.0f;
}

// Equal-power gains for a position p in -1..1.
void panGains (float p, float& left, float& right) noexcept
{
    const double angle = p < -1.0f ? 0.0 : (std::min (p, 1.0f) + 1.0) * kPi / 4.0;
    left = float (std::cos (angle));
    right = float (std::sin (angle));
}

// Phase of a slow LFO in radians; one period never overshoots 2 pi by more than a turn.
void advanceLfo (float& phase, double rateHz, int m, double sampleRate) noexcept
{
    phase += float (rateHz * kTwoPi * m / sampleRate);
    if (phase > float (kTwoPi))
        phase -= float (kTwoPi);
}

void designRing (Voice& v, const Snap& snap, const ControlFrame& frame, VoiceControl& ctl) noexcept
{
    const double sr = v.sampleRate;
    const double ringHz = snap[P::ringRatio] * v.noteFreq * frame.sweepRatio;
    const auto cutoffs = ring::cutoffsFor (v.ringWave, ringHz, sr);
    ctl.ringInc = float (ring::incrementFor (ringHz, sr));

    const FilterAngle oscAngle (cutoffs.oscillatorHz, sr);
    for (auto& f : v.ringOscLP)
        design (f, FilterMode::lowpass, oscAngle, 1.0);
    const FilterAngle pathAngle (cutoffs.pathHz, sr);
    for (int k = 0; k < v.unison; ++k)
    {
        design (v.ringPathLP1[(size_t) k], FilterMode::lowpass, pathAngle, 1.0);
        design (v.ringPathLP2[(size_t) k], FilterMode::lowpass, pathAngle, 1.0);
    }
}

void designFilter (Voice& v, const Snap& snap, const ControlFrame& frame) noexcept
{
    const double base = baseCutoffHz (snap[P::cutoff], v.note, snap[P::keytrack]);
    const double cents = double (v.filterEnv.level) * v.filterEnvCents + frame.filterLfoCents + frame.brightnessCents;
    const FilterAngle angle (base * std::exp2 (cents / 1200.0), v.sampleRate);
    const FilterMode mode = filterModeFor (snap[P::fType]);
    const StageQ q = stageQFor (mode, snap[P::reso]);
    design (v.filterL[0], mode, angle, q.first);
    design (v.filterL[1], mode, angle, q.second);
    copyCoefficients (v.filterL[0], v.filterR[0]);
    copyCoefficients (v.filterL[1], v.filterR[1]);
}

// The voice's control step: drift, pitch, gains, ring and filter coefficients, pan motion.
VoiceControl controlStep (Voice& v, const Snap& snap, const ControlFrame& frame, int m) noexcept
{
    VoiceControl ctl;
    const double sr = v.sampleRate;
    const int unison = v.unison;

    const float drift = std::sin (v.driftPhase);
    advanceLfo (v.driftPhase, v.driftRate, m, sr);

    const double modCents = snap[P::drift] * 10.0 * drift + frame.vibratoCents + frame.bendCents;
    const float spread = snap[P::spread];
    for (int k = 0; k < unison; ++k)
    {
        const auto i = (size_t) k;
        ctl.incA[i] = float (std::exp2 ((v.detuneA[i] + modCents) / 1200.0) * v.freqA[i] / sr);
        ctl.incB[i] = float (std::exp2 ((v.detuneB[i] + modCents) / 1200.0) * v.freqB[i] / sr);
        panGains (v.panA[i] * spread, ctl.leftA[i], ctl.rightA[i]);
        panGains (v.panB[i] * spread, ctl.leftB[i], ctl.rightB[i]);
    }

    const float unisonGain = 1.0f / std::sqrt (float (unison));
    ctl.dryA = snap[P::oscALvl] * unisonGain * (1.0f - 0.75f * snap[P::ringAmt]);
    ctl.gainB = snap[P::oscBLvl] * unisonGain;
    ctl.noiseGain = snap[P::noise] * 0.5f;

    ctl.ringGain = snap[P::ringAmt] * snap[P::oscALvl] * unisonGain * ring::kGainScale;
    ctl.ringOn = ctl.ringGain > ring::kMinGain;
    if (ctl.ringOn)
        designRing (v, snap, frame, ctl);

    designFilter (v, snap, frame);

    ctl.panMotion = std::clamp (drift * snap[P::panMove] * 0.7f, -1.0f, 1.0f);
    const double theta = ctl.panMotion <= 0.0f ? (ctl.panMotion + 1.0) * kPi / 2.0 : ctl.panMotion * kPi / 2.0;
    ctl.panCos = float (std::cos (theta));
    ctl.panSin = float (std::sin (theta));
    return ctl;
}

// The ring oscillator, low-passed and faded in, scaled by the ring gain.
void renderRing (Voice& v, const VoiceControl& ctl, float* out, int m) noexcept
{
    osc::render (v.ringOsc, ctl.ringInc, out, m);
    for (int i = 0; i < m; ++i)
    {
        const float r = v.ringOscLP[1].process (v.ringOscLP[0].process (out[i]));
        v.ringFade = std::min (1.0f, v.ringFade + v.ringFadeInc);
        out[i] = v.ringFade * ctl.ringGain * r;
    }
}

// Both unison banks, bank A with its ring product, panned into the pair.
void addOscillators (Voice& v, const VoiceControl& ctl, const float* ringSignal, float* left, float* right,
                     int m) noexcept
{
    float a[kPeriod], b[kPeriod];
    for (int k = 0; k < v.unison; ++k)
    {
        const auto u = (size_t) k;
        osc::render (v.oscA[u], ctl.incA[u], a, m);
        osc::render (v.oscB[u], ctl.incB[u], b, m);
        if (ctl.ringOn)
        {
            auto& lp1 = v.ringPathLP1[u];
            auto& lp2 = v.ringPathLP2[u];
            for (int i = 0; i < m; ++i)
                a[i] = ctl.dryA * a[i] + lp2.process (lp1.process (a[i])) * ringSignal[i];
        }
        else
        {
            for (int i = 0; i < m; ++i)
                a[i] = ctl.dryA * a[i];
        }
        for (int i = 0; i < m; ++i)
        {
            const float bk = b[i] * ctl.gainB;
            left[i] += a[i] * ctl.leftA[u] + bk * ctl.leftB[u];
            right[i] += a[i] * ctl.rightA[u] + bk * ctl.rightB[u];
        }
    }
}

// White noise, independent per channel: two draws per sample, left first.
void addNoise (Random& rng, float gain, float* left, float* right, int m) noexcept
{
    for (int i = 0; i < m; ++i)
    {
        left[i] += (2.0f * rng.next() - 1.0f) * gain;
        right[i] += (2.0f * rng.next() - 1.0f) * gain;
    }
}

// Filter, envelopes, velocity and pan motion; the result is added into the bus.
void shapeIntoBus (Voice& v, const VoiceControl& ctl, const float* left, const float* right, float* busL,
                   float* busR, int m) noexcept
{
    for (int i = 0; i < m; ++i)
    {
        float l = v.filterL[1].process (v.filterL[0].process (left[i]));
        float r = v.filterR[1].process (v.filterR[0].process (right[i]));
        v.ampEnv.step();
        v.filterEnv.step();
        const float g = v.ampEnv.level * v.peakGain;
        l *= g;
        r *= g;
        // Stereo-input panner: the side the pair moves away from is folded into the other.
        if (ctl.panMotion > 0.0f)
        {
            busL[i] += l * ctl.panCos;
            busR[i] += r + l * ctl.panSin;
        }
        else
        {
            busL[i] += l + r * ctl.panCos;
            busR[i] += r * ctl.panSin;
        }
    }
}
} // namespace

void startVoice (Voice& v, int note, float velocity, const Snap& snap, double sr, Random& rng) noexcept
{
    v.sampleRate = sr;
    v.note = note;
    v.noteFreq = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    v.unison = std::clamp ((int) std::lround (snap[P::unison]), 1, kMaxUnison);

    // Wave, pitch, unison and detune are frozen for the life of the voice.
    const int32_t waveA = (int32_t) std::lround (snap[P::oscAWave]);
    const int32_t waveB = (int32_t) std::lround (snap[P::oscBWave]);
    const double freqA = v.noteFreq * std::exp2 ((double) snap[P::oscAOct]);
    const double freqB = v.noteFreq * std::exp2 (snap[P::oscBOct] + snap[P::oscBSemi] / 12.0);
    const float halfDetune = snap[P::detune] * 0.5f;
    constexpr float kRandomDetuneCents = 4.0f; // a fixed offset in [-2, 2) cents per oscillator

    for (int k = 0; k < v.unison; ++k)
    {
        const auto i = (size_t) k;
        const float c = spreadPosition (k, v.unison);
        v.oscA[i] = { waveA, rng.next(), 0.0f };
        v.freqA[i] = freqA;
        v.detuneA[i] = c * halfDetune + (rng.next() - 0.5f) * kRandomDetuneCents;
        v.panA[i] = c;
    }
    for (int k = 0; k < v.unison; ++k)
    {
        const auto i = (size_t) k;
        const float c = spreadPosition (k, v.unison);
        v.oscB[i] = { waveB, rng.next(), 0.0f };
        v.freqB[i] = freqB;
        v.detuneB[i] = c * halfDetune + snap[P::oscBFine] + (rng.next() - 0.5f) * kRandomDetuneCents;
        v.panB[i] = -0.8f * c; // mirrored and narrower than bank A
    }
    v.driftRate = 0.04f + 0.2f * rng.next();
    v.driftPhase = 0.0f;
    v.scanPhase = 6.28f * rng.next();

    // The ring oscillator starts at phase 0, unlike the unison oscillators.
    v.ringWave = ring::waveCodeFor (snap[P::ringWave]);
    v.ringOsc = { v.ringWave, 0.0f, 0.0f };
    v.ringFade = 0.0f;
    v.ringFadeInc = float (1.0 / (std::max (0.001, (double) snap[P::ringAtk]) * sr));
    for (auto* bank : { &v.ringPathLP1, &v.ringPathLP2 })
        for (auto& f : *bank)
            f.resetState();
    for (auto* filters : { &v.ringOscLP, &v.filterL, &v.filterR })
        for (auto& f : *filters)
            f.resetState();

    v.ampEnv.start (snap[P::aA], snap[P::aD], snap[P::aS], sr);
    v.filterEnv.start (snap[P::fA], snap[P::fD], snap[P::fS], sr);
    v.grainEnv.start (snap[P::gAtk], snap[P::gDec], snap[P::gSus], sr);
    v.peakGain = 0.16f * (0.45f + 0.55f * velocity);
    v.filterEnvCents = snap[P::fEnv] * 6000.0f;
}

void renderVoice (Voice& v, const Snap& snap, const ControlFrame& frame, Random& rng, float* busL, float* busR,
                  int m) noexcept
{
    assert (m > 0 && m <= kPeriod);
    const VoiceControl ctl = controlStep (v, snap, frame, m);

    float ringSignal[kPeriod];
    if (ctl.ringOn)
        renderRing (v, ctl, ringSignal, m);
    else
        v.ringFade = std::min (1.0f, v.ringFade + v.ringFadeInc * float (m)); // keeps time while silent

    float left[kPeriod] = {}, right[kPeriod] = {};
    addOscillators (v, ctl, ringSignal, left, right, m);
    if (ctl.noiseGain > 0.0f)
        addNoise (rng, ctl.noiseGain, left, right, m);
    shapeIntoBus (v, ctl, left, right, busL, busR, m);
}
} // namespace nvl
