#include "Convolver.h"

#include "Finite.h"

#include <fftw3.h>

#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace nvl
{
namespace
{
constexpr int kTaps = ConvolverLayout::kDirectTaps;
constexpr int kStages = ConvolverLayout::kNumStages;
constexpr int kMinBand = 512; // bins

struct Plans
{
    std::array<fftwf_plan, kStages> forward {}, inverse {};
};

// Planned once per process and never destroyed; executing a plan on new arrays is thread-safe,
// planning is not, and only happens here.
const Plans& plans()
{
    static const Plans instance = [] {
        Plans p;
        for (int k = 0; k < kStages; ++k)
        {
            const int size = 2 * ConvolverLayout::kPartition[(size_t) k];
            AlignedFloats time ((size_t) size), spectrum ((size_t) size + 2);
            auto* bins = reinterpret_cast<fftwf_complex*> (spectrum.data());
            p.forward[(size_t) k] = fftwf_plan_dft_r2c_1d (size, time.data(), bins, FFTW_ESTIMATE);
            p.inverse[(size_t) k] = fftwf_plan_dft_c2r_1d (size, bins, time.data(), FFTW_ESTIMATE);
        }
        return p;
    }();
    return instance;
}

// acc += x * h over split complex bins.
void multiplyAdd (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                  const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm, int bins) noexcept
{
    for (int j = 0; j < bins; ++j)
    {
        accRe[j] += xRe[j] * hRe[j] - xIm[j] * hIm[j];
        accIm[j] += xRe[j] * hIm[j] + xIm[j] * hRe[j];
    }
}

bool anyNonZero (const float* x, int n) noexcept
{
    for (int j = 0; j < n; ++j)
        if (x[j] != 0.0f)
            return true;
    return false;
}

void splitBins (const float* interleaved, float* re, float* im, int bins) noexcept
{
    for (int j = 0; j < bins; ++j)
    {
        re[j] = interleaved[2 * j];
        im[j] = interleaved[2 * j + 1];
    }
}

void interleaveBins (const float* re, const float* im, float* interleaved, int bins) noexcept
{
    for (int j = 0; j < bins; ++j)
    {
        interleaved[2 * j] = re[j];
        interleaved[2 * j + 1] = im[j];
    }
}
} // namespace

// --- Storage ---------------------------------------------------------------------------------

AlignedFloats::AlignedFloats (size_t n) : samples (fftwf_alloc_real (n)), count (n)
{
    if (samples == nullptr)
        throw std::bad_alloc();
    std::fill_n (samples.get(), n, 0.0f);
}

void AlignedFloats::Free::operator() (float* p) const noexcept
{
    fftwf_free (p);
}

// --- Layout ----------------------------------------------------------------------------------

int ConvolverLayout::partitionsFor (int stage, int length) noexcept
{
    const int start = stageStart (stage);
    const int end = stage + 1 < kNumStages ? std::min (length, stageStart (stage + 1)) : length;
    const int p = kPartition[(size_t) stage];
    return end > start ? (end - start + p - 1) / p : 0;
}

std::unique_ptr<PartitionedImpulse> partitionImpulse (const float* const* source, int numChannels, int length)
{
    auto result = std::make_unique<PartitionedImpulse>();
    result->length = length;
    const auto& fft = plans();
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* samples = source[std::min (ch, numChannels - 1)];
        auto& channel = result->channels[(size_t) ch];
        for (int m = 0; m < std::min (kTaps, length); ++m)
        {
            channel.reversedTaps[(size_t) (kTaps - 1 - m)] = samples[m];
            channel.anyTap = channel.anyTap || samples[m] != 0.0f;
        }
        for (int k = 0; k < kStages; ++k)
        {
            const int p = ConvolverLayout::kPartition[(size_t) k];
            const int bins = p + 1;
            auto& stage = channel.stages[(size_t) k];
            stage.partitions = ConvolverLayout::partitionsFor (k, length);
            stage.re = AlignedFloats ((size_t) (stage.partitions * bins));
            stage.im = AlignedFloats ((size_t) (stage.partitions * bins));
            stage.nonZero.assign ((size_t) stage.partitions, 0);
            AlignedFloats time ((size_t) (2 * p)), spectrum ((size_t) (2 * bins));
            // The inverse transform is unscaled: the 1 / 2P goes into the response.
            const float scale = 1.0f / float (2 * p);
            for (int i = 0; i < stage.partitions; ++i)
            {
                const int first = ConvolverLayout::stageStart (k) + i * p;
                const int count = std::min (p, length - first);
                std::fill_n (time.data(), 2 * p, 0.0f);
                bool silent = true;
                for (int s = 0; s < count; ++s)
                {
                    time.data()[s] = samples[first + s] * scale;
                    silent = silent && samples[first + s] == 0.0f;
                }
                if (silent)
                    continue;
                stage.nonZero[(size_t) i] = 1;
                stage.anyNonZero = true;
                fftwf_execute_dft_r2c (fft.forward[(size_t) k], time.data(), reinterpret_cast<fftwf_complex*> (spectrum.data()));
                splitBins (spectrum.data(), stage.re.data() + i * bins, stage.im.data() + i * bins, bins);
            }
        }
    }
    return result;
}

// --- Convolver ---------------------------------------------------------------------------------

struct Convolver::Worker
{
    sem_t work {}, done {};
    std::atomic<bool> stop { false };
    std::thread thread;
};

Convolver::Convolver()
{
    // Until a response arrives the convolver passes its input: a unit impulse.
    const float one = 1.0f;
    const float* unit[] = { &one };
    current = std::make_unique<Held> (Held { partitionImpulse (unit, 1, 1) });
    const auto& fft = plans();
    for (int k = 0; k < kStages; ++k)
    {
        forwardPlans[(size_t) k] = fft.forward[(size_t) k];
        inversePlans[(size_t) k] = fft.inverse[(size_t) k];
    }
}

Convolver::~Convolver()
{
    release();
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
}

void Convolver::prepare (int newMaxBlock, int maxLength, bool background)
{
    release();
    maxBlock = newMaxBlock;
    for (auto& channel : channels)
    {
        channel.line = AlignedFloats ((size_t) (kTaps - 1 + maxBlock));
        for (int k = 0; k < kHeadStages; ++k)
        {
            auto& stage = channel.stages[(size_t) k];
            const int p = ConvolverLayout::kPartition[(size_t) k];
            const int bins = p + 1;
            stage.partition = p;
            stage.capacity = ConvolverLayout::partitionsFor (k, maxLength);
            const int ring = std::max (1, stage.capacity);
            stage.block = AlignedFloats ((size_t) p);
            stage.time = AlignedFloats ((size_t) (2 * p));
            stage.spectrum = AlignedFloats ((size_t) (2 * bins));
            stage.fdlRe = AlignedFloats ((size_t) (ring * bins));
            stage.fdlIm = AlignedFloats ((size_t) (ring * bins));
            stage.accRe = AlignedFloats ((size_t) bins);
            stage.accIm = AlignedFloats ((size_t) bins);
            stage.out = AlignedFloats ((size_t) p);
            stage.overlap = AlignedFloats ((size_t) p);
            stage.live.assign ((size_t) ring, 0);
            stage.newest = stage.done = stage.fill = 0;
        }
    }
    bool anyInBackground = false;
    for (int t = 0; t < kTailStages; ++t)
    {
        auto& tail = tails[(size_t) t];
        const int k = kHeadStages + t;
        const int p = ConvolverLayout::kPartition[(size_t) k];
        const int bins = p + 1;
        tail.partition = p;
        tail.capacity = ConvolverLayout::partitionsFor (k, maxLength);
        // A partition shorter than two blocks leaves the thread less than a block of time.
        tail.inlineJobs = ! background || p < 2 * maxBlock;
        anyInBackground = anyInBackground || ! tail.inlineJobs;
        const int ring = std::max (1, tail.capacity);
        for (auto& slot : tail.slots)
            for (int ch = 0; ch < 2; ++ch)
            {
                slot.input[(size_t) ch] = AlignedFloats ((size_t) p);
                slot.output[(size_t) ch] = AlignedFloats ((size_t) p);
            }
        for (auto& lines : tail.lines)
        {
            lines.fdlRe = AlignedFloats ((size_t) (ring * bins));
            lines.fdlIm = AlignedFloats ((size_t) (ring * bins));
            lines.overlap = AlignedFloats ((size_t) p);
            lines.live.assign ((size_t) ring, 0);
        }
        tail.time = AlignedFloats ((size_t) (2 * p));
        tail.spectrum = AlignedFloats ((size_t) (2 * bins));
        tail.accRe = AlignedFloats ((size_t) bins);
        tail.accIm = AlignedFloats ((size_t) bins);
        resetTail (tail);
    }
    late.store (0, std::memory_order_relaxed);
    if (anyInBackground)
        startWorker();
}

void Convolver::resetTail (TailStage& tail) noexcept
{
    for (auto& slot : tail.slots)
        slot.state.store (kFree, std::memory_order_relaxed);
    tail.filling = 0;
    tail.playing = tail.lastPosted = -1;
    tail.fill = 0;
    tail.nextSeq = tail.expectedSeq = 0;
    tail.epoch = tail.computedEpoch = 0;
    tail.newest = 0;
    for (auto& lines : tail.lines)
    {
        for (auto* a : { &lines.fdlRe, &lines.fdlIm, &lines.overlap })
            std::fill_n (a->data(), a->size(), 0.0f);
        std::fill (lines.live.begin(), lines.live.end(), uint8_t (0));
    }
}

void Convolver::startWorker()
{
    auto w = std::make_unique<Worker>();
    sem_init (&w->work, 0, 0);
    sem_init (&w->done, 0, 0);
    worker = std::move (w);
    worker->thread = std::thread ([this] { work(); });
}

void Convolver::release()
{
    if (worker == nullptr)
        return;
    // The thread computes whatever is still posted before it ends, so nothing is left half done.
    worker->stop.store (true, std::memory_order_release);
    sem_post (&worker->work);
    worker->thread.join();
    sem_destroy (&worker->work);
    sem_destroy (&worker->done);
    worker.reset();
    for (auto& tail : tails)
        tail.inlineJobs = true;
}

namespace
{
int64_t threadNanoseconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t (ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

void Convolver::work()
{
    for (;;)
    {
        while (sem_wait (&worker->work) != 0)
            continue; // interrupted by a signal
        const bool stopping = worker->stop.load (std::memory_order_acquire);
        // Posted slots, oldest first; the stage with the shorter partition has the nearer deadline.
        for (bool found = true; found;)
        {
            found = false;
            for (int t = 0; t < kTailStages && ! found; ++t)
            {
                auto& tail = tails[(size_t) t];
                Slot* oldest = nullptr;
                for (auto& slot : tail.slots)
                    if (slot.state.load (std::memory_order_acquire) == kPosted && (oldest == nullptr || slot.seq < oldest->seq))
                        oldest = &slot;
                if (oldest != nullptr && ! tail.inlineJobs)
                {
                    const int64_t before = threadNanoseconds();
                    compute (tail, *oldest, kHeadStages + t);
                    tailNanoseconds.fetch_add (threadNanoseconds() - before, std::memory_order_relaxed);
                    oldest->state.store (kDone, std::memory_order_release);
                    sem_post (&worker->done);
                    found = true;
                }
            }
        }
        if (stopping)
            return;
    }
}

void Convolver::offer (std::shared_ptr<const PartitionedImpulse> impulse)
{
    auto held = std::make_unique<Held> (Held { std::move (impulse) });
    // acquire: the audio thread is done with what it retired
    delete retired.exchange (nullptr, std::memory_order_acquire);
    // acq_rel: publishes the new response; an offer never taken comes back to be freed here
    delete pending.exchange (held.release(), std::memory_order_acq_rel);
}

bool Convolver::tailJobsInFlight() const noexcept
{
    for (const auto& tail : tails)
        for (const auto& slot : tail.slots)
            if (slot.state.load (std::memory_order_acquire) == kPosted)
                return true;
    return false;
}

void Convolver::waitUntilDone (const Slot& slot) noexcept
{
    // Every finished job posts once, so a wake-up may be for another slot: look again.
    while (slot.state.load (std::memory_order_acquire) == kPosted)
        sem_wait (&worker->done);
}

bool Convolver::takeOfferNow()
{
    if (pending.load (std::memory_order_acquire) == nullptr)
        return false;
    // The tail jobs still running read the response in use.
    for (auto& tail : tails)
        for (auto& slot : tail.slots)
            if (worker != nullptr)
                waitUntilDone (slot);
    std::unique_ptr<Held> next (pending.exchange (nullptr, std::memory_order_acquire));
    if (next == nullptr)
        return false;
    current = std::move (next);
    return true;
}

void Convolver::clearHistory() noexcept
{
    auto zero = [] (AlignedFloats& a) { std::fill_n (a.data(), a.size(), 0.0f); };
    for (auto& channel : channels)
    {
        zero (channel.line);
        for (auto& stage : channel.stages)
        {
            // The spectra in the delay line are left as they are: none of them is live any more.
            for (auto* a : { &stage.block, &stage.time, &stage.spectrum, &stage.accRe, &stage.accIm, &stage.out, &stage.overlap })
                zero (*a);
            std::fill (stage.live.begin(), stage.live.end(), uint8_t (0));
            stage.anyProduct = false;
            stage.newest = stage.done = stage.fill = 0;
        }
    }
    // The tails' lines belong to whoever computes: a new epoch tells it to clear them before the
    // next partition. Results still being computed are never played.
    for (auto& tail : tails)
    {
        ++tail.epoch;
        tail.fill = 0;
        tail.playing = tail.lastPosted = -1;
        tail.filling = -1;
        for (int j = 0; j < (int) tail.slots.size() && tail.filling < 0; ++j)
            if (tail.slots[(size_t) j].state.load (std::memory_order_acquire) != kPosted)
            {
                tail.slots[(size_t) j].state.store (kFree, std::memory_order_relaxed);
                tail.filling = j;
            }
    }
}

int Convolver::process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    // A new response is taken only when the last retired one has been collected, so the
    // audio thread never frees one, and only once no tail job reads the one in use: in real
    // time a later call takes it, offline the call waits so a render does not depend on timing.
    if (pending.load (std::memory_order_relaxed) != nullptr && retired.load (std::memory_order_relaxed) == nullptr)
    {
        bool busy = tailJobsInFlight();
        if (busy && offline && worker != nullptr)
        {
            for (auto& tail : tails)
                for (auto& slot : tail.slots)
                    waitUntilDone (slot);
            busy = false;
        }
        if (! busy)
            if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
            {
                retired.store (current.release(), std::memory_order_release); // release: we are done reading it
                current.reset (next);
            }
    }
    // A value that is not finite would stay in the partitions' spectra for as long as the
    // response is long, and a long silent pre-delay can hide it from the output for a while, so
    // the input is checked as well as the output.
    int bad = countNonFinite (inL, n) + countNonFinite (inR, n);
    if (bad == 0)
    {
        processChannel (channels[0], current->impulse->channels[0], inL, outL, n);
        processChannel (channels[1], current->impulse->channels[1], inR, outR, n);
        for (int t = 0; t < kTailStages; ++t)
            processTail (tails[(size_t) t], kHeadStages + t, inL, inR, outL, outR, n);
        bad = countNonFinite (outL, n) + countNonFinite (outR, n);
    }
    if (bad > 0)
    {
        clearHistory();
        std::fill_n (outL, n, 0.0f);
        std::fill_n (outR, n, 0.0f);
    }
    return bad;
}

void Convolver::processTail (TailStage& tail, int stageIndex, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    const int p = tail.partition;
    const float* in[] = { inL, inR };
    float* out[] = { outL, outR };
    for (int pos = 0; pos < n;)
    {
        const int count = std::min (n - pos, p - tail.fill);
        if (tail.filling >= 0)
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (in[ch] + pos, count, tail.slots[(size_t) tail.filling].input[(size_t) ch].data() + tail.fill);
        if (tail.playing >= 0)
        {
            const auto& slot = tail.slots[(size_t) tail.playing];
            if (slot.state.load (std::memory_order_acquire) == kDone)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float* ready = slot.output[(size_t) ch].data() + tail.fill;
                    float* o = out[ch] + pos;
                    for (int j = 0; j < count; ++j)
                        o[j] += ready[j];
                }
        }
        tail.fill += count;
        pos += count;
        if (tail.fill == p)
        {
            tailBoundary (tail, stageIndex);
            tail.fill = 0;
        }
    }
}

void Convolver::tailBoundary (TailStage& tail, int stageIndex) noexcept
{
    int posted = -1;
    if (tail.filling >= 0)
    {
        auto& slot = tail.slots[(size_t) tail.filling];
        slot.seq = tail.nextSeq;
        slot.epoch = tail.epoch;
        slot.impulse = current->impulse.get();
        if (tail.inlineJobs)
        {
            compute (tail, slot, stageIndex);
            slot.state.store (kDone, std::memory_order_relaxed);
        }
        else
        {
            slot.state.store (kPosted, std::memory_order_release); // release: the input and its response
            sem_post (&worker->work);
        }
        posted = tail.filling;
    }
    ++tail.nextSeq;

    // The partition that just ended is played out; the one posted a partition ago sounds next.
    if (tail.playing >= 0 && tail.slots[(size_t) tail.playing].state.load (std::memory_order_acquire) == kDone)
        tail.slots[(size_t) tail.playing].state.store (kFree, std::memory_order_relaxed);
    tail.playing = tail.lastPosted;
    tail.lastPosted = posted;
    if (tail.playing >= 0 && tail.slots[(size_t) tail.playing].state.load (std::memory_order_acquire) != kDone)
    {
        if (offline && worker != nullptr)
            waitUntilDone (tail.slots[(size_t) tail.playing]);
        else
            late.fetch_add (1, std::memory_order_relaxed);
    }

    // Normally the slot that just finished playing. A result that came too late to be played is
    // taken back too; if every slot is still computing, the next partition's input is dropped
    // and the gap in sequence tells the computing side to start its lines afresh.
    tail.filling = -1;
    for (int j = 0; j < (int) tail.slots.size() && tail.filling < 0; ++j)
    {
        if (j == tail.playing || j == tail.lastPosted)
            continue;
        auto& slot = tail.slots[(size_t) j];
        if (slot.state.load (std::memory_order_acquire) != kPosted)
        {
            slot.state.store (kFree, std::memory_order_relaxed);
            tail.filling = j;
        }
    }
}

// One tail partition for both channels: the new input spectrum joins the delay line and meets
// every partition of the response at once.
void Convolver::compute (TailStage& tail, Slot& slot, int stageIndex) noexcept
{
    const int p = tail.partition;
    const int bins = p + 1;
    const int ring = std::max (1, tail.capacity);
    if (slot.epoch != tail.computedEpoch || slot.seq != tail.expectedSeq)
    {
        for (auto& lines : tail.lines)
        {
            std::fill_n (lines.overlap.data(), lines.overlap.size(), 0.0f);
            std::fill (lines.live.begin(), lines.live.end(), uint8_t (0));
        }
        tail.newest = 0;
        tail.computedEpoch = slot.epoch;
    }
    tail.expectedSeq = slot.seq + 1;
    tail.newest = tail.newest + 1 == ring ? 0 : tail.newest + 1;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& lines = tail.lines[(size_t) ch];
        const auto& response = slot.impulse->channels[(size_t) ch].stages[(size_t) stageIndex];
        const int used = std::min (response.partitions, tail.capacity);

        const float* input = slot.input[(size_t) ch].data();
        const bool live = response.anyNonZero && anyNonZero (input, p);
        lines.live[(size_t) tail.newest] = live ? 1 : 0;
        if (live)
        {
            std::copy_n (input, p, tail.time.data());
            std::fill_n (tail.time.data() + p, p, 0.0f);
            fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlans[(size_t) stageIndex]), tail.time.data(),
                                   reinterpret_cast<fftwf_complex*> (tail.spectrum.data()));
            splitBins (tail.spectrum.data(), lines.fdlRe.data() + tail.newest * bins, lines.fdlIm.data() + tail.newest * bins, bins);
        }

        float* y = slot.output[(size_t) ch].data();
        float* overlap = lines.overlap.data();
        bool anyProduct = false;
        if (used > 0 && response.anyNonZero)
        {
            std::fill_n (tail.accRe.data(), bins, 0.0f);
            std::fill_n (tail.accIm.data(), bins, 0.0f);
            for (int i = 0; i < used; ++i)
            {
                int at = tail.newest - i;
                if (at < 0)
                    at += ring;
                if (! response.nonZero[(size_t) i] || ! lines.live[(size_t) at])
                    continue;
                anyProduct = true;
                multiplyAdd (tail.accRe.data(), tail.accIm.data(), lines.fdlRe.data() + at * bins, lines.fdlIm.data() + at * bins,
                             response.re.data() + i * bins, response.im.data() + i * bins, bins);
            }
        }
        if (anyProduct)
        {
            interleaveBins (tail.accRe.data(), tail.accIm.data(), tail.spectrum.data(), bins);
            fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlans[(size_t) stageIndex]),
                                   reinterpret_cast<fftwf_complex*> (tail.spectrum.data()), tail.time.data());
            const float* full = tail.time.data();
            for (int j = 0; j < p; ++j)
                y[j] = full[j] + overlap[j];
            std::copy_n (full + p, p, overlap);
        }
        else
        {
            std::copy_n (overlap, p, y);
            std::fill_n (overlap, p, 0.0f);
        }
    }
}

void Convolver::processChannel (Channel& channel, const PartitionedImpulse::Channel& impulse, const float* in, float* out, int n) noexcept
{
    // Direct taps: out[j] = sum over m of taps[m] * in[j - m], as one pass per non-zero tap.
    float* line = channel.line.data();
    std::copy_n (in, n, line + kTaps - 1);
    std::fill_n (out, n, 0.0f);
    if (impulse.anyTap)
        for (int m = 0; m < kTaps; ++m)
            if (const float tap = impulse.reversedTaps[(size_t) m]; tap != 0.0f)
                for (int j = 0; j < n; ++j)
                    out[j] += tap * line[j + m];
    std::memmove (line, line + n, sizeof (float) * (kTaps - 1));

    for (int k = 0; k < kHeadStages; ++k)
    {
        auto& stage = channel.stages[(size_t) k];
        const auto& response = impulse.stages[(size_t) k];
        const int p = stage.partition;
        const int used = std::min (response.partitions, stage.capacity);
        for (int pos = 0; pos < n;)
        {
            const int count = std::min (n - pos, p - stage.fill);
            std::copy_n (in + pos, count, stage.block.data() + stage.fill);
            const float* ready = stage.out.data() + stage.fill;
            for (int j = 0; j < count; ++j)
                out[pos + j] += ready[j];
            stage.fill += count;
            pos += count;
            if (stage.fill == p)
            {
                boundary (stage, response, k);
                stage.fill = 0;
            }
            else if (used > 1)
            {
                // Spread the products with older input over the partition's samples, in bands
                // wide enough to keep the per-partition overhead small.
                const int due = (int) ((int64_t) (p + 1) * stage.fill / p);
                if (due - stage.done >= kMinBand)
                    accumulate (stage, response, due);
            }
        }
    }
}

// Adds bins done .. upTo of every partition from 1 on: partition i meets the input spectrum
// i - 1 places before the newest, since the next boundary will push one more. Going through
// the partitions one band of bins at a time keeps that band of the sum in the cache.
void Convolver::accumulate (Stage& stage, const PartitionedImpulse::Stage& response, int upTo) noexcept
{
    const int first = stage.done;
    if (upTo <= first)
        return;
    const int bins = stage.partition + 1;
    const int ring = std::max (1, stage.capacity);
    const int used = std::min (response.partitions, stage.capacity);
    for (int i = 1; i < used; ++i)
    {
        int slot = stage.newest - (i - 1);
        if (slot < 0)
            slot += ring;
        if (! response.nonZero[(size_t) i] || ! stage.live[(size_t) slot])
            continue;
        stage.anyProduct = true;
        const int x = slot * bins + first, h = i * bins + first;
        multiplyAdd (stage.accRe.data() + first, stage.accIm.data() + first, stage.fdlRe.data() + x, stage.fdlIm.data() + x,
                     response.re.data() + h, response.im.data() + h, upTo - first);
    }
    stage.done = upTo;
}

void Convolver::boundary (Stage& stage, const PartitionedImpulse::Stage& response, int stageIndex) noexcept
{
    const int p = stage.partition;
    const int bins = p + 1;
    const int ring = std::max (1, stage.capacity);
    const int used = std::min (response.partitions, stage.capacity);
    accumulate (stage, response, bins);

    // The completed partition of input joins the delay line of spectra.
    stage.newest = stage.newest + 1 == ring ? 0 : stage.newest + 1;
    // A stage whose part of the response is all zero (the reverb's pre-delay) never reads its
    // spectra.
    const bool live = response.anyNonZero && anyNonZero (stage.block.data(), p);
    stage.live[(size_t) stage.newest] = live ? 1 : 0;
    if (live)
    {
        std::copy_n (stage.block.data(), p, stage.time.data());
        std::fill_n (stage.time.data() + p, p, 0.0f);
        fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlans[(size_t) stageIndex]), stage.time.data(),
                               reinterpret_cast<fftwf_complex*> (stage.spectrum.data()));
        float* xRe = stage.fdlRe.data() + stage.newest * bins;
        float* xIm = stage.fdlIm.data() + stage.newest * bins;
        splitBins (stage.spectrum.data(), xRe, xIm, bins);
        if (used > 0 && response.nonZero[0])
        {
            stage.anyProduct = true;
            multiplyAdd (stage.accRe.data(), stage.accIm.data(), xRe, xIm, response.re.data(), response.im.data(), bins);
        }
    }

    if (used > 0 && response.anyNonZero && stage.anyProduct)
    {
        interleaveBins (stage.accRe.data(), stage.accIm.data(), stage.spectrum.data(), bins);
        fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlans[(size_t) stageIndex]),
                               reinterpret_cast<fftwf_complex*> (stage.spectrum.data()), stage.time.data());
        const float* y = stage.time.data();
        for (int j = 0; j < p; ++j)
            stage.out.data()[j] = y[j] + stage.overlap.data()[j];
        std::copy_n (y + p, p, stage.overlap.data());
    }
    else
    {
        std::copy_n (stage.overlap.data(), p, stage.out.data());
        std::fill_n (stage.overlap.data(), p, 0.0f);
    }
    if (stage.anyProduct)
    {
        std::fill_n (stage.accRe.data(), bins, 0.0f);
        std::fill_n (stage.accIm.data(), bins, 0.0f);
    }
    stage.anyProduct = false;
    stage.done = 0;
}
} // namespace nvl
