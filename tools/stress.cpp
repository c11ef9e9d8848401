// Drives the real processor the way hosts do, for a given time, and checks every sample.
//
//   nuvolarium-stress [SECONDS] [--hogs N] [--seed N]
//
// An audio thread calls processBlock at real-time pace with irregular block sizes (0, 1, odd
// sizes, larger than prepared) and a stream of notes, pedals, bends and controllers, and moves
// parameters as a host's automation does. The message thread runs the message loop (so the
// processor's timer queues reverb builds) and meanwhile plays the page's notes, hold and panic,
// changes programs, restores saved states, sweeps parameters to the ends of their ranges and
// re-prepares at other rates and sizes, which has the worker build new grain sources while
// notes play. Like a host, it stops its audio callback around each prepareToPlay. CPU hogs
// compete for the cores throughout.
//
// Every output sample and the checks between the engine's stages are watched for values that
// are not finite and for runaway levels. One line of figures at the end; the exit status is 1
// when anything was found.

#include "editor/EditorBridge.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Clock = std::chrono::steady_clock;

// The output stage bounds what it sends to full scale.
constexpr float kOutputLimit = 1.0f;
// Between the stages the level is not bounded by design, but a loop that grows without end
// passes any fixed mark: 60 dB above full scale is far beyond every setting's loudest sound.
constexpr float kInnerLimit = 1000.0f;

constexpr double kRates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
constexpr int kPreparedSizes[] = { 512, 64, 256, 1024, 37, 128 };

struct Options
{
    double seconds = 30.0;
    int hogs = 2;
    unsigned seed = 1;
};

// What the audio thread saw. Written by it, read after it has been joined.
struct Figures
{
    int64_t blocks = 0, samples = 0, lateBlocks = 0, midiEvents = 0, automation = 0;
    int smallestBlock = 1 << 30, largestBlock = 0;
    double audioSeconds = 0.0;
    int64_t outputNonFinite = 0, outputRunaway = 0, innerNonFinite = 0, innerRunawayBlocks = 0;
    float outputPeak = 0.0f, innerPeak = 0.0f;
};

// The host's audio device. Its lock is the one a host holds around its callback and around a
// re-prepare, so the two never overlap; the processor itself takes no lock.
class Host
{
public:
    Host (NvlProcessor& p, const Options& o) : processor (p), rng (o.seed) {}

    void start (double rate, int block)
    {
        prepare (rate, block);
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

    // Message thread: the device stops, the processor is prepared again, the device restarts.
    void prepare (double rate, int block)
    {
        const std::lock_guard<std::mutex> device (deviceLock);
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        sampleRate = rate;
        preparedBlock = block;
        ++prepares;
    }

    Figures figures; // audio thread until joined
    int prepares = 0;

private:
    void run()
    {
        std::vector<float> left (1 << 14), right (1 << 14);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        auto deadline = Clock::now();
        while (! stopping.load())
        {
            double seconds = 0.0;
            {
                const std::lock_guard<std::mutex> device (deviceLock);
                const int n = blockSize();
                fillMidi (midi, n);
                automate();
                float* channels[] = { left.data(), right.data() };
                juce::AudioBuffer<float> buffer (channels, 2, n);
                processor.processBlock (buffer, midi);
                check (left.data(), right.data(), n);
                seconds = n / sampleRate;
                figures.audioSeconds += seconds;
            }
            // Real-time pace: a block of n samples is due every n / rate seconds. A host that
            // falls far behind (the hogs, a slow build of the checks) drops the lost time.
            deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
            const auto now = Clock::now();
            if (deadline > now)
                std::this_thread::sleep_until (deadline);
            else if (now - deadline > std::chrono::milliseconds (50))
            {
                ++figures.lateBlocks;
                deadline = now;
            }
        }
    }

    int blockSize()
    {
        const int roll = pick (100);
        if (roll < 3)
            return 0;
        if (roll < 6)
            return 1;
        if (roll < 50)
            return 1 + 2 * pick (preparedBlock / 2 + 1); // odd sizes up to the prepared one
        if (roll < 90)
            return preparedBlock;
        return preparedBlock + 1 + pick (2 * preparedBlock); // a host breaking its promise
    }

    void fillMidi (juce::MidiBuffer& midi, int n)
    {
        midi.clear();
        const int events = pick (100) < 30 ? 1 + pick (6) : 0;
        for (int e = 0; e < events; ++e)
        {
            const int at = pick (std::max (1, n));
            const int note = 24 + pick (84);
            switch (pick (12))
            {
                case 0: case 1: case 2: case 3: midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + pick (127))), at); break;
                case 4: case 5: case 6: midi.addEvent (juce::MidiMessage::noteOff (1, note), at); break;
                case 7: midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, pick (2) * 127), at); break;
                case 8: midi.addEvent (juce::MidiMessage::pitchWheel (1, pick (2) * 16383), at); break;
                case 9: midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, pick (128)), at); break;
                case 10: midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, pick (128)), at); break;
                default:
                    if (pick (20) == 0)
                        midi.addEvent (juce::MidiMessage::allNotesOff (1), at);
                    break;
            }
        }
        figures.midiEvents += midi.getNumEvents();
    }

    // A host's automation arrives on the audio thread just before the block, as the plug-in
    // wrappers deliver it: the value, then the parameter's listeners.
    void automate()
    {
        if (pick (100) >= 5)
            return;
        auto* param = &processor.parameter (pick (nvl::kNumParams));
        const int end = pick (3);
        const float value = end == 0 ? 0.0f : end == 1 ? 1.0f : float (pick (1001)) / 1000.0f;
        param->setValue (value);
        param->sendValueChangedMessageToListeners (value);
        ++figures.automation;
    }

    void check (const float* left, const float* right, int n)
    {
        const int64_t before = figures.outputNonFinite + figures.outputRunaway + figures.innerNonFinite + figures.innerRunawayBlocks;
        float blockPeak = 0.0f;
        for (const float* channel : { left, right })
            for (int i = 0; i < n; ++i)
            {
                const float x = channel[i];
                if (! std::isfinite (x))
                    ++figures.outputNonFinite;
                else
                {
                    blockPeak = std::max (blockPeak, std::abs (x));
                    if (std::abs (x) > kOutputLimit)
                        ++figures.outputRunaway;
                }
            }
        figures.outputPeak = std::max (figures.outputPeak, blockPeak);
        auto& health = processor.engineHealth();
        figures.innerNonFinite = health.nonFinite;
        const float inner = health.takePeak();
        figures.innerPeak = std::max (figures.innerPeak, inner);
        if (inner > kInnerLimit)
            ++figures.innerRunawayBlocks;

        // The first finding is described, so that it can be reproduced.
        if (before == 0 && figures.outputNonFinite + figures.outputRunaway + figures.innerNonFinite + figures.innerRunawayBlocks > 0)
        {
            std::fprintf (stderr, "first finding in block %lld (%d samples, prepared %d at %.0f Hz, %.2f s of audio): "
                                  "output peak %g, inner peak %g, %lld non-finite inside\nparameters:",
                          (long long) figures.blocks, n, preparedBlock, sampleRate, figures.audioSeconds, blockPeak, inner,
                          (long long) health.nonFinite);
            for (int i = 0; i < nvl::kNumParams; ++i)
                std::fprintf (stderr, " %s=%g", nvl::PARAMS[i].id, processor.parameterValue (i));
            std::fprintf (stderr, "\n");
        }

        ++figures.blocks;
        figures.samples += n;
        figures.smallestBlock = std::min (figures.smallestBlock, n);
        figures.largestBlock = std::max (figures.largestBlock, n);
    }

    int pick (int below) { return below <= 1 ? 0 : (int) (rng() % (unsigned) below); }

    NvlProcessor& processor;
    std::mt19937 rng;
    std::mutex deviceLock;
    double sampleRate = 48000.0; // under deviceLock
    int preparedBlock = 512;     // under deviceLock
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Busy threads that keep the cores loaded for the whole run.
class Hogs
{
public:
    explicit Hogs (int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back ([this, i] {
                volatile double sink = 0.0;
                double x = 1.0 + i;
                while (! stopping.load (std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        sink = sink + std::sqrt (x += 1.0);
            });
    }
    ~Hogs()
    {
        stopping.store (true);
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> stopping { false };
    std::vector<std::thread> threads;
};

// What the message thread does while the audio runs.
struct MessageThreadFigures
{
    int pageNotes = 0, programChanges = 0, stateRestores = 0, parameterMoves = 0, holdToggles = 0, panics = 0;
};

void pump (double milliseconds)
{
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (milliseconds));
    while (Clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        char* end = nullptr;
        if ((arg == "--hogs" || arg == "--seed") && i + 1 < argc)
        {
            const long value = std::strtol (argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 64000)
                return false;
            if (arg == "--hogs")
                o.hogs = (int) value;
            else
                o.seed = (unsigned) value;
        }
        else
        {
            o.seconds = std::strtod (arg.c_str(), &end);
            if (*end != '\0' || ! (o.seconds > 0.0 && o.seconds < 1e6))
                return false;
        }
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: nuvolarium-stress [SECONDS] [--hogs N] [--seed N]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto patchFolder = juce::File::createTempFile ("nvl-stress");
    int exitCode = 0;
    {
        auto processor = std::make_unique<NvlProcessor> (patchFolder);
        std::mt19937 rng (options.seed + 7919u);
        auto pick = [&rng] (int below) { return below <= 1 ? 0 : (int) (rng() % (unsigned) below); };

        struct NoPage : nvl::PageEmitter
        {
            void emit (const juce::String&, const juce::var&, nvl::Delivery) override {}
        } page;
        nvl::EditorBridge bridge (processor->editorPort(), page);
        auto send = [&bridge] (const juce::String& json) { bridge.handleCommand (juce::JSON::parse (json)); };
        send ("{\"type\":\"ready\"}");
        double nextTick = 0.0;

        Host host (*processor, options);
        MessageThreadFigures done;
        std::vector<double> ratesUsed { 48000.0 };
        juce::MemoryBlock savedState;
        processor->getStateInformation (savedState);

        const auto started = Clock::now();
        auto elapsed = [&started] { return std::chrono::duration<double> (Clock::now() - started).count(); };
        {
            Hogs hogs (options.hogs);
            host.start (48000.0, 512);
            double nextPrepare = 4.0, nextProgram = 0.5, nextState = 1.5;
            bool hold = false;
            while (elapsed() < options.seconds)
            {
                pump (10.0);
                const double t = elapsed();

                // The open editor: its timer reads the scope, grains and parameters; the page's
                // notes come and go, hold toggles, now and then a panic.
                if (t >= nextTick)
                {
                    bridge.tick (juce::Time::getMillisecondCounterHiRes() / 1000.0);
                    nextTick = t + 1.0 / 30.0;
                }
                if (pick (3) == 0)
                {
                    const int note = 36 + pick (60);
                    const bool on = pick (2) == 0;
                    send ("{\"type\":\"note\",\"n\":" + juce::String (note) + ",\"vel\":" + juce::String (0.01 * (1 + pick (100)))
                          + ",\"on\":" + (on ? "true" : "false") + "}");
                    ++done.pageNotes;
                }
                if (pick (150) == 0)
                {
                    hold = ! hold;
                    send (hold ? "{\"type\":\"hold\",\"on\":true}" : "{\"type\":\"hold\",\"on\":false}");
                    ++done.holdToggles;
                }
                if (pick (400) == 0)
                {
                    send ("{\"type\":\"panic\"}");
                    ++done.panics;
                }

                // Sweeps to the ends of the ranges, and values in between.
                if (pick (2) == 0)
                {
                    const int index = pick (nvl::kNumParams);
                    const auto& row = nvl::PARAMS[index];
                    const int end = pick (3);
                    const float value = end == 0 ? row.min : end == 1 ? row.max : row.min + (row.max - row.min) * float (pick (1001)) / 1000.0f;
                    processor->setParameterRaw (index, value);
                    ++done.parameterMoves;
                }

                if (t >= nextProgram)
                {
                    processor->setCurrentProgram (pick (nvl::kNumPrograms));
                    ++done.programChanges;
                    nextProgram = t + 0.3 + 0.001 * pick (900);
                }
                if (t >= nextState)
                {
                    processor->setStateInformation (savedState.getData(), (int) savedState.getSize());
                    processor->getStateInformation (savedState);
                    ++done.stateRestores;
                    nextState = t + 1.0 + 0.001 * pick (2000);
                }
                if (t >= nextPrepare)
                {
                    const double rate = kRates[(size_t) pick ((int) std::size (kRates))];
                    host.prepare (rate, kPreparedSizes[(size_t) pick ((int) std::size (kPreparedSizes))]);
                    if (std::find (ratesUsed.begin(), ratesUsed.end(), rate) == ratesUsed.end())
                        ratesUsed.push_back (rate);
                    nextPrepare = t + 3.0 + 0.001 * pick (4000);
                }
            }
            host.stop();
        }
        const double wall = elapsed();

        const Figures& f = host.figures;
        juce::String rates;
        for (double r : ratesUsed)
            rates << (rates.isEmpty() ? "" : "/") << juce::String (r / 1000.0, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        const int64_t findings = f.outputNonFinite + f.outputRunaway + f.innerNonFinite + f.innerRunawayBlocks;
        std::printf ("stress %s: %.1f s, %.1f s of audio in %lld blocks of %d..%d samples at %s kHz, %d prepares, "
                     "%lld MIDI events, %lld automation, %d page notes, %d programs, %d state restores, %d parameter moves, "
                     "%d hogs, %lld late blocks; output peak %.3f, inner peak %.2f; non-finite %lld out / %lld inside, "
                     "runaway %lld out / %lld inside\n",
                     findings == 0 ? "OK" : "FAILED", wall, f.audioSeconds, (long long) f.blocks, f.smallestBlock,
                     f.largestBlock, rates.toRawUTF8(), host.prepares, (long long) f.midiEvents, (long long) f.automation,
                     done.pageNotes, done.programChanges, done.stateRestores, done.parameterMoves, options.hogs,
                     (long long) f.lateBlocks, f.outputPeak, f.innerPeak, (long long) f.outputNonFinite,
                     (long long) f.innerNonFinite, (long long) f.outputRunaway, (long long) f.innerRunawayBlocks);
        exitCode = findings == 0 ? 0 : 1;
    }
    patchFolder.deleteRecursively();
    return exitCode;
}
