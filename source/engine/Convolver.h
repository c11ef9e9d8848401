#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace nvl
{
// Float storage aligned for the FFT library's SIMD paths, zero-filled.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t count);
    float* data() noexcept { return samples.get(); }
    const float* data() const noexcept { return samples.get(); }
    size_t size() const noexcept { return count; }

private:
    struct Free
    {
        void operator() (float*) const noexcept;
    };
    std::unique_ptr<float, Free> samples;
    size_t count = 0;
};

// Zero-latency stereo convolution for long responses. The first 64 taps are applied directly;
// the rest is split into stages of growing partition size (64, 512, 4096, 32768 samples). The
// two head stages run on the audio thread, each starting one partition into the response so
// that its one partition of delay is absorbed; their spectral products are spread over the
// samples of the partition, leaving only the two transforms to the partition boundary. The two
// tail stages start two partitions in: a tail partition's result is due one whole partition
// after its input is complete, which gives a background thread that long to compute it.
struct ConvolverLayout
{
    static constexpr int kDirectTaps = 64;
    static constexpr int kNumStages = 4;
    static constexpr int kFirstTailStage = 2;
    static constexpr std::array<int, kNumStages> kPartition { 64, 512, 4096, 32768 };

    static bool isTail (int stage) noexcept { return stage >= kFirstTailStage; }
    static int stageStart (int stage) noexcept { return (isTail (stage) ? 2 : 1) * kPartition[(size_t) stage]; }
    // Partitions of `stage` needed for a response of `length` samples.
    static int partitionsFor (int stage, int length) noexcept;
};

// A response cut into the convolver's partitions and transformed: built off the audio thread,
// read-only once handed over.
struct PartitionedImpulse
{
    struct Stage
    {
        int partitions = 0;
        AlignedFloats re, im;         // partitions x (P + 1) bins, already scaled by 1 / 2P
        std::vector<uint8_t> nonZero; // per partition: a silent one is skipped
        bool anyNonZero = false;
    };
    struct Channel
    {
        std::array<float, ConvolverLayout::kDirectTaps> reversedTaps {};
        bool anyTap = false;
        std::array<Stage, ConvolverLayout::kNumStages> stages;
    };

    int length = 0;
    std::array<Channel, 2> channels;
};

// Any thread but the audio thread. A mono response is used for both channels.
std::unique_ptr<PartitionedImpulse> partitionImpulse (const float* const* channels, int numChannels, int length);

class Convolver
{
public:
    Convolver();
    ~Convolver();

    // Audio stopped: sizes everything for blocks of up to maxBlock samples and responses of up
    // to maxLength samples (longer ones are cut there) and clears the signal history. The
    // current response is kept. With `background`, the tail stages whose partition is at least
    // two blocks long are computed on a thread of the convolver's own, started here; without,
    // or for longer blocks, the audio thread computes them at their boundary.
    void prepare (int maxBlock, int maxLength, bool background = true);

    // Audio stopped: ends the background thread; the tail is then computed inline until the
    // next prepare.
    void release();

    // Audio thread, between calls. Offline, a tail result still being computed when it is due
    // is waited for, so a render is the same every time; in real time the audio thread never
    // waits, and a result that is late (a starved machine) leaves that partition of the tail
    // silent until it arrives.
    void setOffline (bool shouldWait) noexcept { offline = shouldWait; }

    // Audio thread: writes the convolution of in into out (n ≤ maxBlock). Picks up a response
    // offered since the last call. A block with a non-finite value going in or coming out
    // clears the signal history and comes out silent; returns how many such values it found.
    int process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    // Audio thread: forgets every input so far; the response stays.
    void clearHistory() noexcept;

    // --- Response hand-over ------------------------------------------------------------------
    // Any one non-audio thread at a time: offers a new response; frees the ones the audio
    // thread has finished with and any offer it never took.
    // The response may be shared with other convolvers; the audio thread never lets go of one.
    void offer (std::shared_ptr<const PartitionedImpulse> impulse);
    // Audio stopped: takes an offered response at once. True when one was waiting.
    bool takeOfferNow();
    int currentLength() const noexcept { return current->impulse->length; }

    // Tail partitions whose result was not ready when due, since prepare (real time only).
    int lateTailPartitions() const noexcept { return late.load (std::memory_order_relaxed); }
    // CPU seconds the background thread has spent computing, since construction.
    double tailThreadSeconds() const noexcept { return 1e-9 * double (tailNanoseconds.load (std::memory_order_relaxed)); }
    // Whether the background thread is running.
    bool hasBackgroundThread() const noexcept { return worker != nullptr; }

private:
    static constexpr int kHeadStages = ConvolverLayout::kFirstTailStage;
    static constexpr int kTailStages = ConvolverLayout::kNumStages - kHeadStages;

    struct Stage
    {
        int partition = 0, capacity = 0; // P and the most partitions a response may use
        AlignedFloats block, time, spectrum, fdlRe, fdlIm, accRe, accIm, out, overlap;
        // Per ring position: whether its partition of input had a sample other than zero. A
        // silent one is neither transformed nor multiplied, and its spectrum is left stale.
        std::vector<uint8_t> live;
        int newest = 0; // ring position of the newest input spectrum
        int done = 0;   // bins of partitions 1.. already accumulated for the coming boundary
        bool anyProduct = false; // whether the sum for the coming boundary has anything in it
        int fill = 0;   // samples of the current partition received
    };
    struct Channel
    {
        AlignedFloats line; // 63 samples of history, then the current call's input
        std::array<Stage, kHeadStages> stages;
    };

    // One partition of stereo input and, once computed, its partition of output. The audio
    // thread fills a free slot and posts it; the worker (or the audio thread itself, inline)
    // computes it and marks it done; the audio thread plays it and frees it. Whoever holds a
    // slot by its state is the only one touching its buffers.
    enum SlotState : int { kFree, kPosted, kDone };
    struct Slot
    {
        std::atomic<int> state { kFree };
        int64_t seq = 0;
        uint32_t epoch = 0;
        const PartitionedImpulse* impulse = nullptr;
        std::array<AlignedFloats, 2> input, output;
    };
    struct TailStage
    {
        int partition = 0, capacity = 0;
        bool inlineJobs = true;
        std::array<Slot, 3> slots; // one filling, one computing, one playing

        // Audio thread
        int filling = 0;     // slot receiving input, -1 when none was free (the input is dropped)
        int playing = -1;    // slot whose output sounds now
        int lastPosted = -1; // slot posted at the last boundary: it sounds from the next one
        int fill = 0;
        int64_t nextSeq = 0;
        uint32_t epoch = 0;

        // Whoever computes (the worker, or the audio thread when inline)
        struct Lines
        {
            AlignedFloats fdlRe, fdlIm, overlap;
            std::vector<uint8_t> live; // as in Stage
        };
        std::array<Lines, 2> lines;
        AlignedFloats time, spectrum, accRe, accIm;
        int newest = 0;
        int64_t expectedSeq = 0;
        uint32_t computedEpoch = 0;
    };

    void processChannel (Channel&, const PartitionedImpulse::Channel&, const float* in, float* out, int n) noexcept;
    void accumulate (Stage&, const PartitionedImpulse::Stage&, int upTo) noexcept;
    void boundary (Stage&, const PartitionedImpulse::Stage&, int stageIndex) noexcept;

    void processTail (TailStage&, int stageIndex, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    void tailBoundary (TailStage&, int stageIndex) noexcept;
    void waitUntilDone (const Slot&) noexcept;
    bool tailJobsInFlight() const noexcept;
    void compute (TailStage&, Slot&, int stageIndex) noexcept;
    void resetTail (TailStage&) noexcept;
    void work();
    void startWorker();

    int maxBlock = 0;
    bool offline = true; // until a host says it plays in real time
    std::array<Channel, 2> channels;
    std::array<TailStage, kTailStages> tails;
    std::array<void*, ConvolverLayout::kNumStages> forwardPlans {}, inversePlans {};
    std::atomic<int> late { 0 };
    std::atomic<int64_t> tailNanoseconds { 0 };

    // --- Background thread: woken by a post, stopped only while audio is stopped.
    struct Worker;
    std::unique_ptr<Worker> worker;

    // --- Hand-over: the audio thread owns `current`; `pending` goes from the offering thread
    // to the audio thread, `retired` back. Only the audio thread fills `retired`, only the
    // offering thread empties it, so neither ever waits. A response is retired only once no
    // tail job still reads it.
    // A response travels in a holder of its own, so that only the offering thread ever drops a
    // hold on it (and frees it, when it was the last).
    struct Held
    {
        std::shared_ptr<const PartitionedImpulse> impulse;
    };
    std::unique_ptr<Held> current;
    std::atomic<Held*> pending { nullptr };
    std::atomic<Held*> retired { nullptr };
};
} // namespace nvl
