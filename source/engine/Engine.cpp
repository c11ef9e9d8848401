#include "Engine.h"

#include "VoiceDsp.h"
#include "dsp/Hann.h"
#include "dsp/Phase.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace
{
constexpr int kDefaultCapacity = 512;
constexpr double kExpressionSeconds = 0.012; // time constant of the per-note expression glide

// The expression's gain, cutoff offset and grain-density share, smoothed toward target by k.
void glideExpression (Voice& v, float k) noexcept
{
    const NoteExpression& target = v.expressionTarget;
    const float bendCents = v.expressionBendCents + (target.bendCents - v.expressionBendCents) * k;
    if (bendCents != v.expressionBendCents)
    {
        v.expressionBendCents = bendCents;
        v.expressionBendRatio = std::exp2 (double (bendCents) / 1200.0);
    }
    const float pressure = target.pressureSeen ? target.pressure : 0.0f;
    v.expressionPressure += (pressure - v.expressionPressure) * k;
    v.expressionGain += ((target.pressureSeen ? 0.5f + 0.5f * target.pressure : 1.0f) - v.expressionGain) * k;
    const float timbreCents = target.timbreSeen ? (target.timbre - 0.5f) * 4800.0f : 0.0f;
    v.expressionTimbreCents += (timbreCents - v.expressionTimbreCents) * k;
}
} // namespace

Engine::Engine()
{
    // Usable before the first prepare(): a host must prepare first, but a stray block is safe.
    capacity = kDefaultCapacity;
    for (auto* bus : { &synthL, &synthR, &grainL, &grainR })
        bus->assign ((size_t) capacity, 0.0f);
}

constexpr double kBusLowCutHz = 5.0;

void Engine::prepare (double newSampleRate, int maxBlock)
{
    capacity = std::max (kControlPeriod, maxBlock);
    rate = newSampleRate;
    for (auto* bus : { &synthL, &synthR, &grainL, &grainR })
        bus->assign ((size_t) capacity, 0.0f);

    busLowCut = {};
    busLowCutPole = LowCut::poleFor (kBusLowCutHz, rate);
    effects.prepare (rate, capacity);
    outputStage.prepare (rate, capacity);
    (void) hann(); // the grains' window table is built here, never by the first grain to play

    for (auto& v : voices)
        v.active = false;
    noteVoice.fill (nullptr);
    pendingRelease.fill (false);
    time = 0.0;
    periodDone = 0;
}

// --- Notes -----------------------------------------------------------------------------------

void Engine::forgetVoice (const Voice& voice) noexcept
{
    for (auto& slot : noteVoice)
        if (slot == &voice)
            slot = nullptr;
}

void Engine::releaseVoice (Voice& v, const Snap& snap) noexcept
{
    if (v.released)
        return;
    const double sr = v.sampleRate;
    v.released = true;
    v.channel = -1;
    v.ampEnv.beginRelease (std::max (1e-4, 0.25 * snap[P::aR]), sr);
    v.filterEnv.beginRelease (std::max (1e-4, 0.25 * snap[P::fR]), sr);
    v.grainEnv.beginRelease (std::max (1e-4, 0.25 * snap[P::gRel]), sr);
    v.grainStopTime = time + 1.3 * snap[P::gRel];
}

void Engine::killVoice (Voice& v) noexcept
{
    constexpr double kFastRelease = 0.015;
    v.released = true;
    v.stolen = true;
    v.channel = -1;
    v.ampEnv.beginRelease (kFastRelease, v.sampleRate);
    v.grainEnv.beginRelease (kFastRelease, v.sampleRate);
    v.grainStopTime = 0.0;
}

void Engine::noteOn (int note, float velocity, const Snap& snap, int channel) noexcept
{
    if (note < 0 || note > 127)
        return;
    const KeyPitch& pitch = tuning.pitchOf (note);
    if (! pitch.mapped)
        return; // the tuning leaves this key silent
    pendingRelease[(size_t) note] = false;

    if (auto* previous = noteVoice[(size_t) note])
    {
        releaseVoice (*previous, snap);
        noteVoice[(size_t) note] = nullptr;
    }

    // Voice limit: released voices still count until they are reaped or stolen.
    int sounding = 0;
    Voice* oldestReleased = nullptr;
    Voice* oldest = nullptr;
    for (auto& v : voices)
    {
        if (! v.active || v.stolen)
            continue;
        ++sounding;
        if (v.released && (oldestReleased == nullptr || v.serial < oldestReleased->serial))
            oldestReleased = &v;
        if (oldest == nullptr || v.serial < oldest->serial)
            oldest = &v;
    }
    if (sounding >= kVoiceLimit)
    {
        Voice* victim = oldestReleased != nullptr ? oldestReleased : oldest;
        forgetVoice (*victim);
        killVoice (*victim);
    }

    Voice* slot = nullptr;
    for (auto& v : voices)
        if (! v.active)
        {
            slot = &v;
            break;
        }
    if (slot == nullptr)
    {
        // Every slot is busy (stolen voices still fading): reuse the oldest at once.
        for (auto& v : voices)
            if (slot == nullptr || v.serial < slot->serial)
                slot = &v;
        forgetVoice (*slot);
    }

    Voice& v = *slot;
    v = Voice {};
    v.active = true;
    v.startTime = v.nextGrainTime = time;
    startVoice (v, note, pitch, velocity, snap, rate, rng);
    v.serial = ++noteSerial;
    noteVoice[(size_t) note] = &v;
    if (channel >= 0 && channel < (int) channelExpression.size())
    {
        // What the channel said before the note-on is the note's start, not a glide.
        v.channel = channel;
        v.expressionTarget = channelExpression[(size_t) channel];
        glideExpression (v, 1.0f);
    }
    if (periodDone > 0)
    {
        // The note joins the open control period for the rest of it, so every voice's periods
        // keep to one grid however the host cuts its blocks.
        const int rest = kControlPeriod - periodDone;
        v.startTime = v.nextGrainTime = time + periodDone / rate;
        beginPeriod (v, snap, periodFrame, rng, rest);
        grains.schedule (v, snap, rest, v.startTime, bendCents);
    }
}

void Engine::noteOff (int note, const Snap& snap) noexcept
{
    if (note < 0 || note > 127)
        return;
    // The key is up: its expression stays where the finger left it, even under the pedal.
    if (auto* v = noteVoice[(size_t) note])
        v->channel = -1;
    if (sustained || held)
    {
        pendingRelease[(size_t) note] = true;
        return;
    }
    if (auto* v = noteVoice[(size_t) note])
    {
        releaseVoice (*v, snap);
        noteVoice[(size_t) note] = nullptr;
    }
}

void Engine::setSustain (bool down, const Snap& snap) noexcept
{
    sustained = down;
    if (! down && ! held)
        releaseWaitingNotes (snap);
}

void Engine::setHold (bool on, const Snap& snap) noexcept
{
    held = on;
    if (! held && ! sustained)
        releaseWaitingNotes (snap);
}

void Engine::releaseWaitingNotes (const Snap& snap) noexcept
{
    for (size_t note = 0; note < 128; ++note)
    {
        if (! pendingRelease[note])
            continue;
        pendingRelease[note] = false;
        if (auto* v = noteVoice[note])
        {
            releaseVoice (*v, snap);
            noteVoice[note] = nullptr;
        }
    }
}

void Engine::allNotesOff() noexcept
{
    for (auto& v : voices)
        if (v.active)
            killVoice (v);
    noteVoice.fill (nullptr);
    pendingRelease.fill (false);
}

void Engine::expressionBend (int channel, float cents) noexcept
{
    if (channel >= 0 && channel < (int) channelExpression.size())
        channelExpression[(size_t) channel].bendCents = cents;
}

void Engine::expressionPressure (int channel, float amount) noexcept
{
    if (channel < 0 || channel >= (int) channelExpression.size())
        return;
    channelExpression[(size_t) channel].pressure = amount;
    channelExpression[(size_t) channel].pressureSeen = true;
}

void Engine::expressionTimbre (int channel, float amount) noexcept
{
    if (channel < 0 || channel >= (int) channelExpression.size())
        return;
    channelExpression[(size_t) channel].timbre = amount;
    channelExpression[(size_t) channel].timbreSeen = true;
}

void Engine::expressionEnded (int channel) noexcept
{
    if (channel < 0 || channel >= (int) channelExpression.size())
        return;
    channelExpression[(size_t) channel].pressureSeen = false;
    channelExpression[(size_t) channel].timbreSeen = false;
}

// --- Rendering -------------------------------------------------------------------------------

void Engine::process (float* left, float* right, int n, const Snap& snap) noexcept
{
    tuning.takeOffer();
    if (n <= 0)
    {
        if (periodDone == 0)
            reapVoices();
        countVoices();
        effects.setTargets (snap);
        return;
    }
    // A host that breaks its promise about the block size gets the block in pieces.
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (capacity, n - done);
        processChunk (left + done, right + done, chunk, snap);
        done += chunk;
    }
}

ControlFrame Engine::advanceControlFrame (int m, const Snap& snap) noexcept
{
    ControlFrame frame;
    frame.vibratoCents = snap[P::vibDepth] * std::sin (vibPhase);
    frame.filterLfoCents = (snap[P::lfoDepth] + 2400.0f * wheel) * std::sin (filterLfoPhase);
    frame.sweepRatio = std::exp2 (snap[P::ringSweep] * 1200.0f * std::sin (sweepPhase) / 1200.0f);
    frame.brightnessCents = (snap[P::joyY] - 0.5f) * 4800.0f;
    if (brightnessCCSeen)
        frame.brightnessCents += (brightnessCC - 0.5f) * 4800.0f;
    frame.bendCents = bendCents;

    advancePhase (vibPhase, phaseStep (snap[P::vibRate], m, rate));
    advancePhase (filterLfoPhase, phaseStep (snap[P::lfoRate], m, rate));
    advancePhase (sweepPhase, phaseStep (0.06, m, rate));
    return frame;
}

void Engine::followExpression (Voice& v, float glide) noexcept
{
    if (v.channel >= 0)
        v.expressionTarget = channelExpression[(size_t) v.channel];
    glideExpression (v, glide);
}

// Control periods run on one grid from prepare on: a block boundary inside a period leaves it
// open, and the next block renders the rest of it with the same control values, so the sound
// does not depend on how the host cuts its blocks. Events land inside periods at their exact
// samples: a released envelope turns on its next sample, a new note joins the open period.
void Engine::openPeriod (const Snap& snap) noexcept
{
    periodFrame = advanceControlFrame (kControlPeriod, snap);
    const float glide = float (1.0 - std::exp (-kControlPeriod / (kExpressionSeconds * rate)));
    // Each voice takes its noise's share of the random sequence before its grains draw.
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        followExpression (v, glide);
        beginPeriod (v, snap, periodFrame, rng, kControlPeriod);
        grains.schedule (v, snap, kControlPeriod, time, bendCents);
    }
}

void Engine::closePeriod() noexcept
{
    time += kControlPeriod / rate;
    periodDone = 0;
    reapVoices();
}

bool Engine::anyVoiceActive() const noexcept
{
    for (const auto& v : voices)
        if (v.active)
            return true;
    return false;
}

// Nothing sounds and the chain has fallen asleep: the block is exact zero at the cost of keeping
// time. The periods keep their grid and the modulation's phases move on as if they had run
// (with no voice, opening a period is only that).
void Engine::rest (float* left, float* right, int n, const Snap& snap) noexcept
{
    std::fill_n (left, n, 0.0f);
    std::fill_n (right, n, 0.0f);
    for (int first = 0; first < n;)
    {
        if (periodDone == 0)
            openPeriod (snap);
        const int m = std::min (kControlPeriod - periodDone, n - first);
        periodDone += m;
        first += m;
        if (periodDone == kControlPeriod)
            closePeriod();
    }
    countVoices();
    effects.setTargets (snap);
    // The chain's smoothers stand where gliding through the silence would have brought them.
    for (auto& s : effects.smoothers)
        s.current = s.target;
    // Once the scope holds nothing but the silence, more of it changes nothing it shows: only
    // the cursor moves on.
    if (scopeSilence < EditorFeed::kScopeSize)
    {
        captureScope (left, right, n);
        scopeSilence += n;
        return;
    }
    scopeCursor = (scopeCursor + n) % EditorFeed::kScopeSize;
    editorFeed.scopeWritePos.store (scopeCursor, std::memory_order_release);
}

void Engine::processChunk (float* left, float* right, int n, const Snap& snap) noexcept
{
    if (effects.asleep() && ! anyVoiceActive())
    {
        rest (left, right, n, snap);
        return;
    }
    scopeSilence = 0;
    std::fill_n (synthL.data(), n, 0.0f);
    std::fill_n (synthR.data(), n, 0.0f);
    std::fill_n (grainL.data(), n, 0.0f);
    std::fill_n (grainR.data(), n, 0.0f);

    for (int first = 0; first < n;)
    {
        if (periodDone == 0)
            openPeriod (snap);
        const int m = std::min (kControlPeriod - periodDone, n - first);
        // The voices are rendered together after the grains, which read nothing they change.
        VoiceBatch batch;
        for (auto& v : voices)
        {
            if (! v.active)
                continue;
            batch.add (v);
            GrainScheduler::render (v, grainL.data() + first, grainR.data() + first, m);
        }
        renderVoices (batch, synthL.data() + first, synthR.data() + first, m);
        periodDone += m;
        first += m;
        if (periodDone == kControlPeriod)
            closePeriod();
    }

    countVoices();
    effects.setTargets (snap);

    // The voices' sums are checked before anything with a memory of its own hears them.
    BlockCheck buses;
    for (const float* bus : { synthL.data(), synthR.data(), grainL.data(), grainR.data() })
    {
        const BlockCheck c = checkBlock (bus, n);
        buses.nonFinite += c.nonFinite;
        buses.peak = std::max (buses.peak, c.peak);
    }
    chainHealth.add (buses);
    if (buses.nonFinite > 0)
    {
        for (auto* bus : { &synthL, &synthR, &grainL, &grainR })
            std::fill_n (bus->data(), n, 0.0f);
        silenceBrokenVoices();
    }

    runEffects (left, right, n, snap);
    chainHealth.nonFinite += outputStage.clip (left, right, n);
    if (effects.asleep())
    {
        outputStage.rest();
        busLowCut = {}; // what is left in them is far below hearing, and would only dwindle
    }
    captureScope (left, right, n);
}

namespace
{
bool isFinite (const Biquad& f) noexcept
{
    return std::isfinite (f.z1) && std::isfinite (f.z2);
}

bool isFinite (const SvfSection<float>& f) noexcept
{
    return std::isfinite (f.ic1) && std::isfinite (f.ic2);
}

bool isFinite (const OscState& osc) noexcept
{
    return std::isfinite (osc.phase) && std::isfinite (osc.inc);
}

// Every value a voice carries from one block to the next.
bool stateIsFinite (const Voice& v) noexcept
{
    bool ok = isFinite (v.ringOsc) && std::isfinite (v.ampEnv.level) && std::isfinite (v.filterEnv.level)
              && std::isfinite (v.grainEnv.level) && std::isfinite (v.ringFade) && std::isfinite (v.driftPhase)
              && std::isfinite (v.scanPhase) && std::isfinite (v.nextGrainTime) && std::isfinite (v.grainStopTime);
    for (size_t k = 0; k < Voice::kMaxUnison; ++k)
        ok = ok && isFinite (v.oscA[k]) && isFinite (v.oscB[k]) && isFinite (v.ringPathLP1[k]) && isFinite (v.ringPathLP2[k]);
    for (size_t k = 0; k < 2; ++k)
        ok = ok && isFinite (v.ringOscLP[k]) && isFinite (v.filterL[k]) && isFinite (v.filterR[k]);
    for (const auto& g : v.grains)
        ok = ok && (! g.active || (std::isfinite (g.pos) && std::isfinite (g.inc)));
    return ok;
}
} // namespace

// Only after a block whose voice sums were not finite: a voice that carries such a value would
// bring it back every block, so it stops at once.
void Engine::silenceBrokenVoices() noexcept
{
    for (auto& v : voices)
        if (v.active && ! stateIsFinite (v))
        {
            v.active = false;
            forgetVoice (v);
        }
}

void Engine::reapVoices() noexcept
{
    for (auto& v : voices)
        if (v.active && v.released && v.ampEnv.level <= 1e-6f && v.grainEnv.level <= 1e-6f && ! v.hasActiveGrains())
        {
            v.active = false;
            forgetVoice (v);
        }
}

void Engine::countVoices() noexcept
{
    int sounding = 0;
    for (const auto& v : voices)
        if (v.active && ! v.released)
            ++sounding;
    editorFeed.activeVoiceCount.store (sounding, std::memory_order_relaxed);
}

void Engine::runEffects (float* left, float* right, int n, const Snap& snap) noexcept
{
    // The four low cuts in one loop, where their serial chains overlap, on local copies that
    // the buses cannot alias.
    float* sl = synthL.data();
    float* sr = synthR.data();
    float* gl = grainL.data();
    float* gr = grainR.data();
    auto cuts = busLowCut;
    const float pole = busLowCutPole;
    for (int i = 0; i < n; ++i)
    {
        sl[i] = cuts[0].process (sl[i], pole);
        sr[i] = cuts[1].process (sr[i], pole);
        gl[i] = cuts[2].process (gl[i], pole);
        gr[i] = cuts[3].process (gr[i], pole);
    }
    busLowCut = cuts;
    chainHealth.add (effects.process (synthL.data(), synthR.data(), grainL.data(), grainR.data(), left, right, n, snap));
    outputStage.compress (left, right, n);
}

void Engine::captureScope (const float* left, const float* right, int n) noexcept
{
    // In runs up to the ring's end, so that the cursor wraps once a run rather than every sample.
    for (int done = 0; done < n;)
    {
        const int run = std::min (n - done, EditorFeed::kScopeSize - scopeCursor);
        auto* toL = editorFeed.scopeL.data() + scopeCursor;
        auto* toR = editorFeed.scopeR.data() + scopeCursor;
        for (int i = 0; i < run; ++i)
        {
            toL[i].store (left[done + i], std::memory_order_relaxed);
            toR[i].store (right[done + i], std::memory_order_relaxed);
        }
        done += run;
        scopeCursor = (scopeCursor + run) % EditorFeed::kScopeSize;
    }
    editorFeed.scopeWritePos.store (scopeCursor, std::memory_order_release);
}
} // namespace nvl
