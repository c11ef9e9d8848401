#pragma once

#include "../Params.h"
#include "EditorFeed.h"
#include "Effects.h"
#include "Finite.h"
#include "KeyTable.h"
#include "OutputStage.h"
#include "Types.h"
#include "Voice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nvl
{
struct SourceSet;
struct Source;

// Engine-wide modulation for one control period, read by every voice.
struct ControlFrame
{
    float vibratoCents = 0.0f;
    float filterLfoCents = 0.0f;
    float sweepRatio = 1.0f;
    float brightnessCents = 0.0f;
    float bendCents = 0.0f;
};

// The whole synthesizer: 16 voice slots (at most 8 sounding), the per-voice grain clouds, the
// effects chain and the output stage. Everything is sized in prepare(); process() never
// allocates, locks or waits.
class Engine
{
public:
    static constexpr int kVoiceSlots = 16;
    static constexpr int kVoiceLimit = 8;
    static constexpr int kControlPeriod = 32;
    static constexpr uint32_t kRandomSeed = 2024;

    Engine();

    // Audio stopped: sizes every buffer for blocks of up to maxBlock samples and silences
    // the voices. The effects' smoothed values, pedal, hold, controllers and the generator survive.
    void prepare (double newSampleRate, int maxBlock);
    int latencySamples() const noexcept { return outputStage.latencySamples(); }

    // Worker thread: hands a built reverb impulse to the audio thread (see Effects).
    void offerReverbImpulse (const juce::AudioBuffer<float>& impulse) { effects.offerImpulse (impulse); }
    // Audio stopped: loads a waiting reverb impulse at once. True when one was waiting.
    bool loadWaitingReverbImpulseNow() { return effects.loadWaitingImpulseNow(); }
    // Audio stopped: ends the reverb's background thread until the next prepare.
    void release() { effects.release(); }
    // Audio thread, between blocks: offline the reverb waits for its tail rather than drop it,
    // so a render is the same every time.
    void setOffline (bool offline) noexcept { effects.reverb.setOffline (offline); }

    // Message thread: the pitch of every key from the next block on; sounding notes keep theirs.
    void offerKeyTable (std::unique_ptr<KeyTable> table) { tuning.offer (std::move (table)); }
    // Audio thread: switches to an offered key table unless the last one is still to be freed
    // (process does this too; a caller that starts notes before it calls this first).
    void takeOfferedKeyTable() noexcept { tuning.takeOffer(); }
    // Audio stopped: switches to an offered key table at once.
    void loadWaitingKeyTableNow() { tuning.takeOfferNow(); }
    // Audio thread, or audio stopped: what a key plays now.
    const KeyPitch& keyPitch (int note) const noexcept { return tuning.pitchOf (note); }

    // Audio thread.
    void process (float* left, float* right, int n, const Snap& snap) noexcept;
    // channel: the MPE member channel (0..15) whose expression the note follows, or -1.
    void noteOn (int note, float velocity, const Snap& snap, int channel = -1) noexcept;
    void noteOff (int note, const Snap& snap) noexcept;
    void setSustain (bool down, const Snap& snap) noexcept;
    void setHold (bool on, const Snap& snap) noexcept;
    void allNotesOff() noexcept;

    // --- Editor feed: written here, read by the editor's timer -------------------------------
    EditorFeed feed;

    // What the checks between the stages found (the voice buses, the effects, the output stage).
    // Audio thread: read between blocks by whoever calls process.
    ChainHealth health;

    // --- Audio-thread state ---------------------------------------------------------------------
    bool brightnessCCSeen = false;
    double sampleRate = 48000.0;
    double now = 0.0; // seconds
    std::array<Voice, kVoiceSlots> voices {};
    std::array<Voice*, 128> noteVoice {};
    std::array<bool, 128> pendingRelease {};
    bool sustainDown = false;
    bool holdLatched = false;
    uint64_t noteSerial = 0;
    float bendCents = 0.0f;
    float modWheel = 0.0f;
    float brightnessCC = 0.5f;
    // MPE: each member channel's expression, written by the MIDI decoder, read by its notes.
    std::array<NoteExpression, 16> channelExpression {};
    Random rng { kRandomSeed };
    // Replaced only by prepareToPlay, while audio is stopped.
    const SourceSet* currentSources = nullptr;

    float vibPhase = 0.0f, filterLfoPhase = 0.0f, sweepPhase = 0.0f;
    Effects effects;

    int blockCapacity() const noexcept { return capacity; }

private:
    void releaseVoice (Voice&, const Snap&) noexcept;
    void killVoice (Voice&) noexcept;
    void releasePending (const Snap&) noexcept;
    void forgetVoice (const Voice&) noexcept;
    void processChunk (float* left, float* right, int n, const Snap& snap) noexcept;
    ControlFrame advanceControlFrame (int m, const Snap& snap) noexcept;
    // The voice's share of its channel's expression; glide is the smoothing step of one period.
    void followExpression (Voice&, float glide) noexcept;
    // Granular layer (Grains.cpp).
    void scheduleGrains (Voice&, const Snap&, int m) noexcept;
    void startGrain (Voice&, const Snap&, const SourceSet&, const Source&, double start, int32_t delay) noexcept;
    void renderGrains (Voice&, int first, int m) noexcept;
    void reapVoices() noexcept;
    void runEffects (float* left, float* right, int n, const Snap& snap) noexcept;
    void silenceBrokenVoices() noexcept;
    void captureScope (const float* left, const float* right, int n) noexcept;

    KeyTableExchange tuning;
    int capacity = 0;
    std::vector<float> synthL, synthR, grainL, grainR;
    OutputStage outputStage;
    int scopeCursor = 0;
    // At rest: the buses have been silent and the output below kRestPeak for kRestSeconds, so
    // whatever the effects still hold is inaudible; they are not run until a bus sounds again,
    // and an instance nobody plays costs next to nothing.
    double quietSamples = 0.0;
    static constexpr float kRestPeak = 1.0e-6f;  // -120 dBFS
    static constexpr double kRestSeconds = 2.0;   // longer than the longest echo time
};
} // namespace nvl
