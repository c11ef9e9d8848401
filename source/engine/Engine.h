#pragma once

// The whole synthesizer behind one interface: notes, the pedal and hold, the performance
// controllers and the MPE channels' expression go in as events; process() renders the voices,
// their grain clouds, the effects chain and the output stage into a stereo pair. The plug-in
// decodes MIDI into these calls; nothing outside reads or writes the engine's state directly.

#include "ControlFrame.h"
#include "EditorFeed.h"
#include "Effects.h"
#include "Finite.h"
#include "Grains.h"
#include "KeyTable.h"
#include "OutputStage.h"
#include "Params.h"
#include "Types.h"
#include "Voice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct EngineInternals; // the tests' way in (tests/support)

namespace nvl
{
struct SourceSet;

// 16 voice slots (at most 8 sounding), the per-voice grain clouds, the effects chain and the
// output stage. Everything is sized in prepare(); process() never allocates, locks or waits.
class Engine
{
public:
    static constexpr int kVoiceSlots = nvl::kVoiceSlots;
    static constexpr int kVoiceLimit = 8;
    static constexpr int kControlPeriod = nvl::kControlPeriod;
    static constexpr uint32_t kRandomSeed = 2024;

    Engine();

    // Audio stopped: sizes every buffer for blocks of up to maxBlock samples and silences
    // the voices. The effects' smoothed values, pedal, hold, controllers and the generator survive.
    void prepare (double newSampleRate, int maxBlock);
    int latencySamples() const noexcept { return outputStage.latencySamples(); }
    int blockCapacity() const noexcept { return capacity; }
    double sampleRate() const noexcept { return rate; }

    // Worker thread: hands a built reverb impulse to the audio thread (see Effects).
    void offerReverbImpulse (const juce::AudioBuffer<float>& impulse) { effects.offerImpulse (impulse); }
    // Worker thread: the same, for a response already partitioned (and perhaps shared).
    void offerReverbImpulse (std::shared_ptr<const PartitionedImpulse> impulse) { effects.reverb.offer (std::move (impulse)); }
    // Audio stopped: loads a waiting reverb impulse at once. True when one was waiting.
    bool loadWaitingReverbImpulseNow() { return effects.loadWaitingImpulseNow(); }
    // Audio stopped: ends the reverb's background thread until the next prepare.
    void release() { effects.release(); }
    // Audio thread, between blocks: offline the reverb waits for its tail rather than drop it,
    // so a render is the same every time.
    void setOffline (bool offline) noexcept { effects.reverb.setOffline (offline); }
    // The reverb, for its figures (the loaded impulse, the background thread's load).
    const Convolver& reverb() const noexcept { return effects.reverb; }

    // Audio stopped: the grain sources the voices read from now on (none: the grains are silent).
    // The caller keeps the set alive while the engine may read it.
    void setSources (const SourceSet* set) noexcept { grains.setSources (set); }
    const SourceSet* sources() const noexcept { return grains.sources(); }

    // Message thread: the pitch of every key from the next block on; sounding notes keep theirs.
    void offerKeyTable (std::unique_ptr<KeyTable> table) { tuning.offer (std::move (table)); }
    // Audio thread: switches to an offered key table unless the last one is still to be freed
    // (process does this too; a caller that starts notes before it calls this first).
    void takeOfferedKeyTable() noexcept { tuning.takeOffer(); }
    // Audio stopped: switches to an offered key table at once.
    void loadWaitingKeyTableNow() { tuning.takeOfferNow(); }
    // Audio thread, or audio stopped: what a key plays now.
    const KeyPitch& keyPitch (int note) const noexcept { return tuning.pitchOf (note); }

    // --- Events, audio thread -------------------------------------------------------------------
    void process (float* left, float* right, int n, const Snap& snap) noexcept;
    // channel: the MPE member channel (0..15) whose expression the note follows, or -1.
    void noteOn (int note, float velocity, const Snap& snap, int channel = -1) noexcept;
    void noteOff (int note, const Snap& snap) noexcept;
    void setSustain (bool down, const Snap& snap) noexcept;
    void setHold (bool on, const Snap& snap) noexcept;
    void allNotesOff() noexcept;
    // Every note's pitch bend, in cents.
    void pitchBend (float cents) noexcept { bendCents = cents; }
    // The modulation wheel, 0..1: deepens the filter LFO.
    void modWheel (float amount) noexcept { wheel = amount; }
    // Controller 74 outside MPE, 0..1: brightens the filter around its middle. Until the first
    // one arrives the filter hears none.
    void brightness (float amount) noexcept
    {
        brightnessCC = amount;
        brightnessCCSeen = true;
    }
    // MPE: a member channel's bend (cents), pressure (0..1) and controller 74 (0..1), followed
    // by the notes started on it. Channels outside 0..15 are ignored.
    void expressionBend (int channel, float cents) noexcept;
    void expressionPressure (int channel, float amount) noexcept;
    void expressionTimbre (int channel, float amount) noexcept;
    // The channel's note has ended: pressure and controller 74 of its next note count once that
    // note sends them.
    void expressionEnded (int channel) noexcept;

    // --- What the events left, for the editor, the tools and the tests -------------------------
    float pitchBend() const noexcept { return bendCents; }
    float modWheel() const noexcept { return wheel; }
    // The last controller 74, or nothing while none has come.
    std::optional<float> brightness() const noexcept
    {
        return brightnessCCSeen ? std::optional<float> (brightnessCC) : std::nullopt;
    }
    const NoteExpression& expression (int channel) const noexcept { return channelExpression[(size_t) (channel & 15)]; }
    bool sustainDown() const noexcept { return sustained; }
    bool holdLatched() const noexcept { return held; }
    // The note's release waits for the pedal or hold to let go.
    bool releasePending (int note) const noexcept { return note >= 0 && note < 128 && pendingRelease[(size_t) note]; }
    // The voice the key is playing, none once it is released.
    const Voice* voiceFor (int note) const noexcept { return note >= 0 && note < 128 ? noteVoice[(size_t) note] : nullptr; }
    const std::array<Voice, kVoiceSlots>& voiceSlots() const noexcept { return voices; }
    double now() const noexcept { return time; } // seconds, at the start of the open (or next) control period

    // Written here, read by the editor's timer.
    EditorFeed& feed() noexcept { return editorFeed; }
    const EditorFeed& feed() const noexcept { return editorFeed; }
    // What the checks between the stages found (the voice buses, the effects, the output stage).
    // Audio thread: read between blocks by whoever calls process.
    ChainHealth& health() noexcept { return chainHealth; }

private:
    friend struct ::EngineInternals; // the tests plant faults and compare inner state

    void releaseVoice (Voice&, const Snap&) noexcept;
    void killVoice (Voice&) noexcept;
    void releaseWaitingNotes (const Snap&) noexcept;
    void forgetVoice (const Voice&) noexcept;
    void processChunk (float* left, float* right, int n, const Snap& snap) noexcept;
    void openPeriod (const Snap&) noexcept;
    void closePeriod() noexcept;
    bool anyVoiceActive() const noexcept;
    void rest (float* left, float* right, int n, const Snap& snap) noexcept;
    ControlFrame advanceControlFrame (int m, const Snap& snap) noexcept;
    // The voice's share of its channel's expression; glide is the smoothing step of one period.
    void followExpression (Voice&, float glide) noexcept;
    void reapVoices() noexcept;
    void countVoices() noexcept;
    void runEffects (float* left, float* right, int n, const Snap& snap) noexcept;
    void silenceBrokenVoices() noexcept;
    void captureScope (const float* left, const float* right, int n) noexcept;

    EditorFeed editorFeed;
    ChainHealth chainHealth;

    double rate = 48000.0;
    double time = 0.0; // seconds, at the start of the open (or next) control period
    std::array<Voice, kVoiceSlots> voices {};
    std::array<Voice*, 128> noteVoice {};
    std::array<bool, 128> pendingRelease {};
    bool sustained = false;
    bool held = false;
    uint64_t noteSerial = 0;
    float bendCents = 0.0f;
    float wheel = 0.0f;
    float brightnessCC = 0.5f;
    bool brightnessCCSeen = false;
    // MPE: each member channel's expression, written by the MIDI decoder, read by its notes.
    std::array<NoteExpression, 16> channelExpression {};
    Random rng { kRandomSeed };
    GrainScheduler grains { rng, editorFeed };

    float vibPhase = 0.0f, filterLfoPhase = 0.0f, sweepPhase = 0.0f;
    Effects effects;

    KeyTableExchange tuning;
    int capacity = 0;
    std::vector<float> synthL, synthR, grainL, grainR;
    OutputStage outputStage;
    int scopeCursor = 0;
    int periodDone = 0;       // samples of the open control period already rendered; 0: none open
    ControlFrame periodFrame; // of the open period, for the notes that join it
    int scopeSilence = 0; // samples of exact silence written to the scope since the chain slept
};
} // namespace nvl
