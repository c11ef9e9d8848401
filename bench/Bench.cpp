// The performance instrument: drives the real processor through named scenes and reports the
// real-time factor of processBlock (audio seconds / CPU seconds of the audio thread), the
// 99.9th percentile and the maximum of one call's CPU time against the block's duration, the
// reverb's background thread, the peak memory of the process, and the machine's own jitter.
//   nuvolarium-bench [--json] [--runs N] [--seconds S] [--scene NAME]...
//   nuvolarium-bench --memory [--json] [--seconds S]   one instance at 48 kHz, step by step
//   nuvolarium-bench --memory --instances N [--json] [--seconds S]   what each of N instances adds

#include "../tools/CpuClock.h"
#include "PluginProcessor.h"
#include "engine/Convolver.h"
#include "engine/ReverbImpulse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
struct Config
{
    double rate;
    int block;
};
// The 48 kHz ones first: the peak memory of one rate is taken before the second rate's sources.
constexpr Config kConfigs[] = { { 48000.0, 32 }, { 48000.0, 64 }, { 48000.0, 128 }, { 48000.0, 512 }, { 96000.0, 512 } };
constexpr int kChord[] = { 48, 52, 55, 59, 62, 64, 67, 71 };
constexpr int kOtherChord[] = { 50, 53, 57, 60, 65, 69, 72, 76 };

struct Options
{
    bool json = false;
    int runs = 3;
    double seconds = 6.0;
    std::vector<juce::String> scenes;
    bool memoryOnly = false;
    int instances = 0;
};

// The value below which `share` of the values lie (the next one up when it falls between two).
double percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    const auto rank = (size_t) std::ceil (share * double (values.size()));
    const size_t at = std::min (values.size() - 1, rank > 0 ? rank - 1 : 0);
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) at, values.end());
    return values[at];
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// A scene sets the parameters of a fresh processor and plays its notes into the block's MIDI.
struct Scene
{
    const char* name;
    std::function<void (NvlProcessor&)> setUp;
    // Adds the events of [startSample, startSample + n) to midi.
    std::function<void (juce::MidiBuffer&, juce::int64 startSample, int n, double rate)> play;
};

void holdChord (juce::MidiBuffer& midi, juce::int64 start, int, double)
{
    if (start == 0)
        for (int note : kChord)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
}

// Every second the held chord is released and another one pressed: 8 notes held while the
// 8 released ones still play out their grains.
void alternateChords (juce::MidiBuffer& midi, juce::int64 start, int n, double rate)
{
    const auto period = (juce::int64) rate;
    for (juce::int64 t = start; t < start + n; ++t)
    {
        if (t % period != 0)
            continue;
        const auto cycle = t / period;
        const int* on = cycle % 2 == 0 ? kChord : kOtherChord;
        const int* off = cycle % 2 == 0 ? kOtherChord : kChord;
        const int position = int (t - start);
        for (int k = 0; k < 8; ++k)
        {
            if (cycle > 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, off[k]), position);
            midi.addEvent (juce::MidiMessage::noteOn (1, on[k], (juce::uint8) 100), position);
        }
    }
}

void setWorst (NvlProcessor& p)
{
    using namespace nvl;
    const std::pair<int, float> values[] = { { P::unison, 4 }, { P::ringAmt, 1 }, { P::noise, 1 }, { P::gDens, 60 },
                                             { P::gSize, 600 }, { P::gShim, 0.5f }, { P::rSize, 16 }, { P::chorus, 3 },
                                             { P::dFb, 0.9f } };
    for (auto [index, value] : values)
        p.setParameterRaw (index, value);
}

void resetToDefaults (NvlProcessor& p)
{
    for (int i = 0; i < nvl::kNumParams; ++i)
        p.setParameterRaw (i, nvl::PARAMS[i].def);
}

// CPU seconds of processBlock for one render of the scene; each call's own time is added to
// calls. One processor serves the whole bench, so each rate builds its grain sources once;
// prepareToPlay starts every run afresh.
double renderOnce (NvlProcessor& processor, const Scene& scene, Config config, double seconds, int program,
                   std::vector<double>& calls)
{
    resetToDefaults (processor);
    if (program >= 0)
        processor.setCurrentProgram (program);
    scene.setUp (processor);
    processor.setRateAndBufferSizeDetails (config.rate, config.block);
    processor.prepareToPlay (config.rate, config.block);
    processor.waitForBackgroundWork();

    juce::AudioBuffer<float> buffer (2, config.block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    const auto total = (juce::int64) (seconds * config.rate);
    double cpu = 0.0;
    for (juce::int64 start = 0; start < total; start += config.block)
    {
        midi.clear();
        scene.play (midi, start, config.block, config.rate);
        const double before = nvl::threadCpuSeconds();
        processor.processBlock (buffer, midi);
        const double spent = nvl::threadCpuSeconds() - before;
        cpu += spent;
        calls.push_back (spent);
    }
    return cpu;
}

struct Result
{
    juce::String scene;
    Config config;
    double realtime = 0.0;      // median over runs, or over programs for the factory scene
    double worstRealtime = 0.0; // factory scene: the slowest program
    double meanRealtime = 0.0;  // factory scene: the mean over programs
    double p999Ms = 0.0, maxMs = 0.0, budgetMs = 0.0; // one processBlock call, over every run
    double tailPercent = 0.0;   // the reverb's background thread, % of one core
    int lateTail = 0;           // tail partitions the background thread delivered late
    double peakMemoryMb = 0.0;  // of the process so far
};

double peakMemoryMb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return double (usage.ru_maxrss) / 1024.0;
}

double millisecondsOf (const std::function<void()>& work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
}

// The reverb alone with a 16 s response: its share of the budget and its slowest call, which
// falls on the boundary of its largest partition.
struct ReverbTiming
{
    Config config;
    double realtime = 0.0, worstCallMs = 0.0, p999Ms = 0.0, tailPercent = 0.0;
    int lateTail = 0;
};

ReverbTiming timeReverb (Config config, double seconds, int runs)
{
    const auto impulse = nvl::makeReverbImpulse (16.0, config.rate);
    nvl::Convolver reverb;
    reverb.prepare (config.block, impulse.getNumSamples());
    reverb.setOffline (false); // as a host's audio thread: never waits for the background tail
    reverb.offer (nvl::partitionImpulse (impulse.getArrayOfReadPointers(), 2, impulse.getNumSamples()));
    reverb.takeOfferNow();
    std::vector<float> in ((size_t) config.block), outL ((size_t) config.block), outR ((size_t) config.block);
    nvl::Random noise { 1 };
    std::vector<double> factors;
    ReverbTiming timing { config };
    const auto total = (juce::int64) (seconds * config.rate);
    std::vector<double> calls;
    calls.reserve ((size_t) (runs * (total / config.block + 1)));
    double tailBefore = 0.0;
    for (int r = 0; r <= runs; ++r) // the first run only warms the caches
    {
        double cpu = 0.0;
        for (juce::int64 start = 0; start < total; start += config.block)
        {
            for (auto& x : in)
                x = noise.next() - 0.5f;
            const double before = nvl::threadCpuSeconds();
            reverb.process (in.data(), in.data(), outL.data(), outR.data(), config.block);
            const double spent = nvl::threadCpuSeconds() - before;
            cpu += spent;
            if (r > 0)
                calls.push_back (spent);
        }
        if (r > 0)
            factors.push_back (seconds / cpu);
        else
            tailBefore = reverb.tailThreadSeconds();
    }
    timing.realtime = median (factors);
    timing.worstCallMs = 1e3 * (calls.empty() ? 0.0 : *std::max_element (calls.begin(), calls.end()));
    timing.p999Ms = 1e3 * percentile (calls, 0.999);
    timing.tailPercent = 100.0 * (reverb.tailThreadSeconds() - tailBefore) / (seconds * runs);
    timing.lateTail = reverb.lateTailPartitions();
    return timing;
}

// The machine's own jitter: one fixed piece of work, timed call by call as processBlock is. A
// scene's maximum can reach what this maximum reaches with no fault of the engine's: on a virtual
// machine the time the host takes the processor away can count as the thread's own.
struct ClockTiming
{
    Config config;
    double medianMs = 0.0, p999Ms = 0.0, maxMs = 0.0;
};

// As many calls as the scene, each about as long as its typical call, so that both spend about
// the same time exposed to the machine.
ClockTiming timeClock (Config config, size_t calls, double typicalCallSeconds)
{
    volatile float sink = 0.0f;
    auto work = [&sink] (int steps) {
        float x = sink;
        for (int k = 0; k < steps; ++k) // a chain of dependent steps: the same time on every call
            x = x * 0.999f + 1.0f;
        sink = x;
    };
    constexpr int kProbeSteps = 100000;
    const double probeStart = nvl::threadCpuSeconds();
    work (kProbeSteps);
    const double secondsPerStep = std::max (1e-12, (nvl::threadCpuSeconds() - probeStart) / kProbeSteps);
    const int steps = (int) std::clamp (typicalCallSeconds / secondsPerStep, 100.0, 1e7);

    std::vector<double> times;
    times.reserve (calls);
    for (size_t c = 0; c < calls; ++c)
    {
        const double before = nvl::threadCpuSeconds();
        work (steps);
        times.push_back (nvl::threadCpuSeconds() - before);
    }
    return { config, 1e3 * median (times), 1e3 * percentile (times, 0.999),
             1e3 * (times.empty() ? 0.0 : *std::max_element (times.begin(), times.end())) };
}

struct ImpulseTiming
{
    double rate, buildMs, readyMs;
};

// Build: the generator alone. Ready: from the timer's request for a 16 s reverb until the
// response is in the reverb (generator, partitioning and hand-over).
ImpulseTiming timeImpulse (NvlProcessor& processor, double rate)
{
    ImpulseTiming timing { rate, 0.0, 0.0 };
    timing.buildMs = millisecondsOf ([rate] { (void) nvl::makeReverbImpulse (16.0, rate); });
    processor.setParameterRaw (nvl::P::rSize, 1.0f);
    processor.timerCallback();
    processor.waitForBackgroundWork();
    processor.setParameterRaw (nvl::P::rSize, 16.0f);
    timing.readyMs = millisecondsOf ([&] {
        processor.timerCallback();
        processor.waitForBackgroundWork();
    });
    return timing;
}

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return double (resident) * double (sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One instance at one rate, step by step: what each step adds to the resident memory, and the
// process's peak.
int memory (const Options& o)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const Config config { 48000.0, 512 };
    std::vector<std::pair<const char*, double>> steps;
    double last = residentMb();
    auto step = [&] (const char* what) {
        const double now = residentMb();
        steps.emplace_back (what, now - last);
        last = now;
    };
    steps.emplace_back ("the program and the framework", last);
    auto processor = std::make_unique<NvlProcessor>();
    step ("a processor, before prepare");
    processor->setRateAndBufferSizeDetails (config.rate, config.block);
    processor->prepareToPlay (config.rate, config.block);
    processor->waitForBackgroundWork();
    step ("prepare: grain sources, the default reverb, buffers");
    std::vector<double> calls;
    calls.reserve (1 << 16);
    const Scene scene { "init8", [] (NvlProcessor& p) { p.setParameterRaw (nvl::P::rSize, 16.0f); }, holdChord };
    renderOnce (*processor, scene, config, o.seconds, -1, calls);
    step ("the 16 s reverb and an 8-note chord playing");
    renderOnce (*processor, scene, config, o.seconds, 0, calls);
    step ("program 0 with the 16 s reverb");
    double peak = peakMemoryMb();
    if (o.json)
    {
        juce::String text = "{\"steps\": [";
        for (size_t i = 0; i < steps.size(); ++i)
            text << (i > 0 ? ", " : "") << "{\"step\": \"" << steps[i].first << "\", \"mb\": " << juce::String (steps[i].second, 1) << "}";
        text << "], \"resident_mb\": " << juce::String (last, 1) << ", \"peak_memory_mb\": " << juce::String (peak, 1) << "}";
        std::printf ("%s\n", text.toRawUTF8());
    }
    else
    {
        for (const auto& [what, mb] : steps)
            std::printf ("%+8.1f MB  %s\n", mb, what);
        std::printf ("%8.1f MB  resident now\n%8.1f MB  peak of the process\n", last, peak);
    }
    return 0;
}

// N instances in one process, as a host with N tracks of the instrument has them: each prepared
// at 48 kHz and playing program 0's 8-note chord with the 16 s reverb, all kept alive. What each
// one adds to the resident memory.
int memoryPerInstance (const Options& o)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const Config config { 48000.0, 512 };
    const Scene scene { "init8", [] (NvlProcessor& p) { p.setParameterRaw (nvl::P::rSize, 16.0f); }, holdChord };
    std::vector<std::unique_ptr<NvlProcessor>> processors;
    std::vector<double> increments;
    std::vector<double> calls;
    calls.reserve (1 << 16);
    double last = residentMb();
    for (int i = 0; i < o.instances; ++i)
    {
        processors.push_back (std::make_unique<NvlProcessor>());
        auto& processor = *processors.back();
        processor.setRateAndBufferSizeDetails (config.rate, config.block);
        renderOnce (processor, scene, config, o.seconds, 0, calls);
        const double now = residentMb();
        increments.push_back (now - last);
        last = now;
    }
    const double peak = peakMemoryMb();
    if (o.json)
    {
        juce::String text = "[";
        for (size_t i = 0; i < increments.size(); ++i)
            text << (i > 0 ? ", " : "") << "{\"instance\": " << int (i + 1) << ", \"increment_mb\": " << juce::String (increments[i], 1) << "}";
        text << "]";
        std::printf ("%s\n", text.toRawUTF8());
    }
    else
    {
        for (size_t i = 0; i < increments.size(); ++i)
            std::printf ("instance %zu adds %+8.1f MB\n", i + 1, increments[i]);
        std::printf ("%8.1f MB  resident now\n%8.1f MB  peak of the process\n", last, peak);
    }
    return 0;
}

int run (const Options& o)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const Scene scenes[] = {
        { "init8", [] (NvlProcessor&) {}, holdChord },
        { "factory", [] (NvlProcessor&) {}, holdChord },
        { "worst", setWorst, alternateChords },
    };

    std::vector<Result> results;
    std::vector<ImpulseTiming> impulses;
    std::vector<ReverbTiming> reverbs;
    std::vector<ClockTiming> clocks;
    NvlProcessor processor;
    double oneRateMemory = 0.0;
    // Rates outermost: each rate builds its grain sources once.
    for (const auto config : kConfigs)
    {
        size_t mostCalls = 0;
        double typicalCall = 0.0; // of the scene with the most calls
        for (const auto& scene : scenes)
        {
            if (! o.scenes.empty() && std::find (o.scenes.begin(), o.scenes.end(), juce::String (scene.name)) == o.scenes.end())
                continue;
            Result result { scene.name, config };
            std::vector<double> factors, calls;
            const bool everyProgram = juce::String (scene.name) == "factory";
            const int renders = everyProgram ? processor.getNumPrograms() : o.runs;
            calls.reserve ((size_t) renders * (size_t) (o.seconds * config.rate / config.block + 2));
            const double tailBefore = processor.reverb().tailThreadSeconds();
            if (everyProgram)
            {
                // Every program once; until the bank is there, the default patch is the one program.
                for (int program = 0; program < processor.getNumPrograms(); ++program)
                {
                    factors.push_back (o.seconds / renderOnce (processor, scene, config, o.seconds, program, calls));
                    result.lateTail += processor.reverb().lateTailPartitions();
                }
                result.worstRealtime = *std::min_element (factors.begin(), factors.end());
                double sum = 0.0;
                for (double f : factors)
                    sum += f;
                result.meanRealtime = sum / double (factors.size());
            }
            else
            {
                for (int r = 0; r < o.runs; ++r)
                {
                    factors.push_back (o.seconds / renderOnce (processor, scene, config, o.seconds, -1, calls));
                    result.lateTail += processor.reverb().lateTailPartitions();
                }
            }
            result.realtime = median (factors);
            result.budgetMs = 1e3 * config.block / config.rate;
            if (calls.size() > mostCalls)
            {
                mostCalls = calls.size();
                typicalCall = median (calls);
            }
            result.p999Ms = 1e3 * percentile (calls, 0.999);
            result.maxMs = 1e3 * (calls.empty() ? 0.0 : *std::max_element (calls.begin(), calls.end()));
            result.tailPercent = 100.0 * (processor.reverb().tailThreadSeconds() - tailBefore) / (o.seconds * renders);
            result.peakMemoryMb = peakMemoryMb();
            results.push_back (result);
            if (! o.json)
            {
                std::printf ("%-8s %6.0f Hz %4d  %7.1fx  %6.2f %%  %7.3f %7.3f %7.3f ms  %5.2f %%  %4d  %6.1f MB", scene.name,
                             config.rate, config.block, result.realtime, 100.0 / result.realtime, result.p999Ms,
                             result.maxMs, result.budgetMs, result.tailPercent, result.lateTail, result.peakMemoryMb);
                if (result.worstRealtime > 0.0)
                    std::printf ("   mean %.1fx, worst program %.1fx", result.meanRealtime, result.worstRealtime);
                std::printf ("\n");
                std::fflush (stdout);
            }
        }
        reverbs.push_back (timeReverb (config, o.seconds, o.runs));
        if (! o.json)
        {
            const auto& t = reverbs.back();
            std::printf ("reverb16 %6.0f Hz %4d  %7.1fx  %6.2f %%  %7.3f %7.3f %7.3f ms  %5.2f %%  %4d   (the 16 s reverb alone)\n",
                         config.rate, config.block, t.realtime, 100.0 / t.realtime, t.p999Ms, t.worstCallMs,
                         1e3 * config.block / config.rate, t.tailPercent, t.lateTail);
        }
        clocks.push_back (timeClock (config, mostCalls, typicalCall));
        if (! o.json)
        {
            const auto& t = clocks.back();
            std::printf ("clock    %6.0f Hz %4d                      %7.3f %7.3f %7.3f ms   (%.3f ms of fixed work)\n",
                         config.rate, config.block, t.p999Ms, t.maxMs, 1e3 * config.block / config.rate, t.medianMs);
        }
        if (config.block == 512)
            impulses.push_back (timeImpulse (processor, config.rate));
        if (config.rate == kConfigs[0].rate)
            oneRateMemory = peakMemoryMb();
    }
    const double memory = oneRateMemory > 0.0 ? oneRateMemory : peakMemoryMb();
    const double allRatesMemory = peakMemoryMb();

    if (o.json)
    {
        juce::String text = "{\"unit\": \"realtime_factor = audio seconds / CPU seconds of processBlock\", \"seconds\": "
                            + juce::String (o.seconds) + ", \"runs\": " + juce::String (o.runs) + ", \"scenes\": [";
        for (size_t i = 0; i < results.size(); ++i)
        {
            const auto& r = results[i];
            text << (i > 0 ? ", " : "") << "{\"scene\": \"" << r.scene << "\", \"rate\": " << r.config.rate
                 << ", \"block\": " << r.config.block << ", \"realtime_factor\": " << juce::String (r.realtime, 2)
                 << ", \"cpu_percent\": " << juce::String (100.0 / r.realtime, 3) << ", \"p999_block_ms\": "
                 << juce::String (r.p999Ms, 4) << ", \"max_block_ms\": " << juce::String (r.maxMs, 4)
                 << ", \"budget_ms\": " << juce::String (r.budgetMs, 4) << ", \"tail_thread_cpu_percent\": "
                 << juce::String (r.tailPercent, 3) << ", \"late_tail_partitions\": " << r.lateTail
                 << ", \"peak_memory_mb\": " << juce::String (r.peakMemoryMb, 1);
            if (r.worstRealtime > 0.0)
                text << ", \"mean_realtime_factor\": " << juce::String (r.meanRealtime, 2)
                     << ", \"worst_realtime_factor\": " << juce::String (r.worstRealtime, 2);
            text << "}";
        }
        text << "], \"reverb_16s\": [";
        for (size_t i = 0; i < reverbs.size(); ++i)
            text << (i > 0 ? ", " : "") << "{\"rate\": " << reverbs[i].config.rate << ", \"block\": " << reverbs[i].config.block
                 << ", \"realtime_factor\": " << juce::String (reverbs[i].realtime, 2) << ", \"worst_call_ms\": "
                 << juce::String (reverbs[i].worstCallMs, 3) << ", \"p999_block_ms\": " << juce::String (reverbs[i].p999Ms, 4)
                 << ", \"max_block_ms\": " << juce::String (reverbs[i].worstCallMs, 4) << ", \"budget_ms\": "
                 << juce::String (1e3 * reverbs[i].config.block / reverbs[i].config.rate, 4)
                 << ", \"tail_thread_cpu_percent\": " << juce::String (reverbs[i].tailPercent, 3)
                 << ", \"late_tail_partitions\": " << reverbs[i].lateTail << "}";
        text << "], \"clock_jitter\": [";
        for (size_t i = 0; i < clocks.size(); ++i)
            text << (i > 0 ? ", " : "") << "{\"rate\": " << clocks[i].config.rate << ", \"block\": " << clocks[i].config.block
                 << ", \"work_ms\": " << juce::String (clocks[i].medianMs, 4) << ", \"p999_block_ms\": "
                 << juce::String (clocks[i].p999Ms, 4) << ", \"max_block_ms\": " << juce::String (clocks[i].maxMs, 4)
                 << ", \"budget_ms\": " << juce::String (1e3 * clocks[i].config.block / clocks[i].config.rate, 4) << "}";
        text << "], \"impulse_16s\": [";
        for (size_t i = 0; i < impulses.size(); ++i)
            text << (i > 0 ? ", " : "") << "{\"rate\": " << impulses[i].rate << ", \"build_ms\": "
                 << juce::String (impulses[i].buildMs, 1) << ", \"ready_ms\": " << juce::String (impulses[i].readyMs, 1) << "}";
        text << "], \"peak_memory_mb\": " << juce::String (memory, 1) << ", \"peak_memory_mb_all_rates\": "
             << juce::String (allRatesMemory, 1) << "}";
        std::printf ("%s\n", text.toRawUTF8());
    }
    else
    {
        for (const auto& t : impulses)
            std::printf ("impulse 16 s at %.0f Hz: built in %.0f ms, in the reverb %.0f ms after the request\n", t.rate,
                         t.buildMs, t.readyMs);
        std::printf ("peak memory %.1f MB at 48 kHz, %.1f MB with the second rate\n", memory, allRatesMemory);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--json")
            o.json = true;
        else if (arg == "--runs" && hasValue)
            o.runs = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--seconds" && hasValue)
            o.seconds = std::max (0.1, juce::String (argv[++i]).getDoubleValue());
        else if (arg == "--memory")
            o.memoryOnly = true;
        else if (arg == "--instances" && hasValue)
            o.instances = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--scene" && hasValue)
            o.scenes.push_back (argv[++i]);
        else
        {
            std::fprintf (stderr, "usage: nuvolarium-bench [--json] [--runs N] [--seconds S] [--scene init8|factory|worst]...\n"
                                  "       nuvolarium-bench --memory [--instances N] [--json] [--seconds S]\n");
            return 2;
        }
    }
    if (o.memoryOnly)
        return o.instances > 0 ? memoryPerInstance (o) : memory (o);
    if (! o.json)
    {
        std::printf ("realtime and CPU: median of %d runs of %.0f s (factory: every program once); p99.9 and max:\n"
                     "one processBlock call's CPU time against the block's duration; tail: the reverb's background\n"
                     "thread (%% of one core) and its partitions that came late; memory: the process's peak so far;\n"
                     "clock: as many calls of one fixed piece of work, as long as the scene's median call: the machine's jitter\n\n",
                     o.runs, o.seconds);
        std::printf ("scene       rate block  realtime   CPU      p99.9     max  budget      tail  late   memory\n");
    }
    return run (o);
}
