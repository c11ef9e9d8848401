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
// the rest is split into stages of growing partition size (64, 512, 4096, 32768 samples), each
// stage starting one partition into the response so that its one partition of delay is
// absorbed. A stage's spectral products are spread over the samples of its partition, leaving
// only its two transforms to the partition boundary.
struct ConvolverLayout
{
    static constexpr int kDirectTaps = 64;
    static constexpr int kNumStages = 4;
    static constexpr std::array<int, kNumStages> kPartition { 64, 512, 4096, 32768 };

    static int stageStart (int stage) noexcept { return kPartition[(size_t) stage]; }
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
    // current response is kept.
    void prepare (int maxBlock, int maxLength);

    // Audio thread: writes the convolution of in into out (n ≤ maxBlock). Picks up a response
    // offered since the last call. A block with a non-finite value going in or coming out
    // clears the signal history and comes out silent; returns how many such values it found.
    int process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    // Audio thread: forgets every input so far; the response stays.
    void clearHistory() noexcept;

    // --- Response hand-over ------------------------------------------------------------------
    // Any one non-audio thread at a time: offers a new response; frees the ones the audio
    // thread has finished with and any offer it never took.
    void offer (std::unique_ptr<PartitionedImpulse> impulse);
    // Audio stopped: takes an offered response at once. True when one was waiting.
    bool takeOfferNow();
    int currentLength() const noexcept { return current->length; }

private:
    struct Stage
    {
        int partition = 0, capacity = 0; // P and the most partitions a response may use
        AlignedFloats block, time, spectrum, fdlRe, fdlIm, accRe, accIm, out, overlap;
        int newest = 0; // ring position of the newest input spectrum
        int done = 0;   // bins of partitions 1.. already accumulated for the coming boundary
        int fill = 0;   // samples of the current partition received
    };
    struct Channel
    {
        AlignedFloats line; // 63 samples of history, then the current call's input
        std::array<Stage, ConvolverLayout::kNumStages> stages;
    };

    void processChannel (Channel&, const PartitionedImpulse::Channel&, const float* in, float* out, int n) noexcept;
    void accumulate (Stage&, const PartitionedImpulse::Stage&, int upTo) noexcept;
    void boundary (Stage&, const PartitionedImpulse::Stage&, int stageIndex) noexcept;

    int maxBlock = 0;
    std::array<Channel, 2> channels;
    std::array<void*, ConvolverLayout::kNumStages> forwardPlans {}, inversePlans {};

    // --- Hand-over: the audio thread owns `current`; `pending` goes from the offering thread
    // to the audio thread, `retired` back. Only the audio thread fills `retired`, only the
    // offering thread empties it, so neither ever waits.
    std::unique_ptr<PartitionedImpulse> current;
    std::atomic<PartitionedImpulse*> pending { nullptr };
    std::atomic<PartitionedImpulse*> retired { nullptr };
};
} // namespace nvl
