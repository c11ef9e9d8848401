// Offline renderer: drives the real processor with MIDI, no audio device needed.
//   nuvolarium-render [--program N] [--set id=value]... [--notes 48,55,60 | --midi file.mid | --demo]
//                     [--velocity V] [--hold S] [--seconds S] [--rate HZ] [--block N]
//                     [--out FILE.wav] [--no-wait] [--json]

#include "CpuClock.h"
#include "Demo.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

namespace
{
struct BadArgument
{
    juce::String argument, reason;
};

struct Options
{
    int program = -1;
    std::vector<std::pair<int, float>> sets;
    std::vector<int> notes;
    juce::File midiFile;
    bool demo = false;
    float velocity = 0.8f;
    std::optional<double> holdSeconds, seconds;
    double rate = 48000.0;
    int block = 512;
    juce::File out;
    bool wait = true;
    bool json = false;
};

double parseNumber (const juce::String& arg, const juce::String& text, double lo, double hi)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        throw BadArgument { arg, "not a number: " + text };
    const double value = trimmed.getDoubleValue();
    if (! std::isfinite (value) || value < lo || value > hi)
        throw BadArgument { arg, text + " is outside " + juce::String (lo) + ".." + juce::String (hi) };
    return value;
}

Options parse (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        auto value = [&]() -> juce::String {
            if (i + 1 >= args.size())
                throw BadArgument { arg, "needs a value" };
            return args[++i];
        };

        if (arg == "--program")
            o.program = (int) parseNumber (arg, value(), 0, 99);
        else if (arg == "--set")
        {
            const auto text = value();
            const auto id = text.upToFirstOccurrenceOf ("=", false, false);
            const int index = nvl::indexOf (id.toRawUTF8());
            if (index < 0 || ! text.contains ("="))
                throw BadArgument { arg, "unknown parameter id: " + id };
            const auto& row = nvl::PARAMS[index];
            o.sets.emplace_back (index, (float) parseNumber (arg, text.fromFirstOccurrenceOf ("=", false, false), row.min, row.max));
        }
        else if (arg == "--notes")
        {
            for (const auto& token : juce::StringArray::fromTokens (value(), ",", ""))
                o.notes.push_back ((int) parseNumber (arg, token, 0, 127));
        }
        else if (arg == "--midi")
        {
            o.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile (value());
            if (! o.midiFile.existsAsFile())
                throw BadArgument { arg, "no such file: " + o.midiFile.getFullPathName() };
        }
        else if (arg == "--demo")
            o.demo = true;
        else if (arg == "--velocity")
            o.velocity = (float) parseNumber (arg, value(), 0, 1);
        else if (arg == "--hold")
            o.holdSeconds = parseNumber (arg, value(), 0, 3600);
        else if (arg == "--seconds")
            o.seconds = parseNumber (arg, value(), 0.001, 3600);
        else if (arg == "--rate")
            o.rate = parseNumber (arg, value(), 8000, 384000);
        else if (arg == "--block")
            o.block = (int) parseNumber (arg, value(), 1, 65536);
        else if (arg == "--out")
            o.out = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--no-wait")
            o.wait = false;
        else if (arg == "--json")
            o.json = true;
        else
            throw BadArgument { arg, "unknown argument" };
    }
    const int sources = (o.notes.empty() ? 0 : 1) + (o.midiFile == juce::File() ? 0 : 1) + (o.demo ? 1 : 0);
    if (sources > 1)
        throw BadArgument { "--notes", "choose one of --notes, --midi and --demo" };
    return o;
}

// All note events of the render, in seconds.
juce::MidiMessageSequence buildEvents (const Options& o, NvlProcessor& processor, double& lastEventSeconds)
{
    juce::MidiMessageSequence events;
    const auto velocity = (juce::uint8) juce::jlimit (1, 127, juce::roundToInt (o.velocity * 127.0f));
    if (o.demo)
    {
        const auto demo = processor.currentDemo();
        const auto& phrase = nvl::kDemoPhrases[(size_t) demo.phrase];
        for (size_t c = 0; c < phrase.size(); ++c)
        {
            const double start = (double) c * demo.chordSeconds;
            int k = 0;
            for (int note : phrase[c])
            {
                if (note < 0)
                    continue;
                events.addEvent (juce::MidiMessage::noteOn (1, note, velocity), start + 0.07 * k++);
                events.addEvent (juce::MidiMessage::noteOff (1, note), start + demo.chordSeconds);
            }
        }
    }
    else if (o.midiFile != juce::File())
    {
        juce::FileInputStream stream (o.midiFile);
        juce::MidiFile file;
        if (! stream.openedOk() || ! file.readFrom (stream))
            throw BadArgument { "--midi", "not a standard MIDI file: " + o.midiFile.getFullPathName() };
        file.convertTimestampTicksToSeconds();
        for (int t = 0; t < file.getNumTracks(); ++t)
            events.addSequence (*file.getTrack (t), 0.0);
    }
    else
    {
        const double hold = o.holdSeconds.value_or (o.seconds ? *o.seconds * 0.6 : 6.0);
        for (int note : o.notes)
        {
            events.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0.0);
            events.addEvent (juce::MidiMessage::noteOff (1, note), hold);
        }
    }
    events.sort();
    events.updateMatchedPairs();
    lastEventSeconds = events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
    return events;
}

double dbfs (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity(); }

juce::String jsonNumber (double v) { return std::isfinite (v) ? juce::String (v, 4) : "null"; }

int run (const Options& o)
{
    juce::ScopedJuceInitialiser_GUI juce; // message manager for the processor's timer and pool
    NvlProcessor processor;
    if (o.program >= 0)
        processor.setCurrentProgram (o.program);
    for (auto [index, value] : o.sets)
        processor.setParameterRaw (index, value);

    processor.setRateAndBufferSizeDetails (o.rate, o.block);
    processor.prepareToPlay (o.rate, o.block);
    if (o.wait)
        processor.waitForBackgroundWork();

    double lastEvent = 0.0;
    auto events = buildEvents (o, processor, lastEvent);
    const double seconds = o.seconds.value_or (lastEvent + 8.0);
    const auto totalSamples = (juce::int64) std::ceil (seconds * o.rate);

    juce::AudioBuffer<float> block (2, o.block);
    juce::AudioBuffer<float> all (2, (int) totalSamples);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    double cpu = 0.0;
    int maxVoices = 0;

    for (juce::int64 start = 0; start < totalSamples; start += o.block)
    {
        const int n = (int) std::min<juce::int64> (o.block, totalSamples - start);
        midi.clear();
        while (nextEvent < events.getNumEvents())
        {
            const auto& message = events.getEventPointer (nextEvent)->message;
            const auto position = (juce::int64) std::llround (message.getTimeStamp() * o.rate) - start;
            if (position >= n)
                break;
            midi.addEvent (message, (int) std::max<juce::int64> (0, position));
            ++nextEvent;
        }
        block.setSize (2, n, false, false, true);
        const double before = nvl::threadCpuSeconds();
        processor.processBlock (block, midi);
        cpu += nvl::threadCpuSeconds() - before;
        maxVoices = std::max (maxVoices, processor.engine.feed.activeVoiceCount.load());
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom (ch, (int) start, block, ch, 0, n);
    }

    double peak = 0.0, sumSquares = 0.0;
    juce::int64 nonFinite = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < all.getNumSamples(); ++i)
        {
            const float v = all.getSample (ch, i);
            if (! std::isfinite (v))
            {
                ++nonFinite;
                continue;
            }
            peak = std::max (peak, (double) std::abs (v));
            sumSquares += double (v) * v;
        }
    const double rms = std::sqrt (sumSquares / std::max<double> (1.0, 2.0 * all.getNumSamples()));
    // The output stage would hide most of them: the checks between the stages count them too.
    nonFinite += processor.engine.health.nonFinite;

    if (o.out != juce::File())
    {
        o.out.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = o.out.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (stream != nullptr)
            writer.reset (wav.createWriterFor (stream.get(), o.rate, 2, 32, {}, 0));
        if (writer == nullptr)
        {
            std::fprintf (stderr, "nuvolarium-render: cannot write %s\n", o.out.getFullPathName().toRawUTF8());
            return 1;
        }
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer (all, 0, all.getNumSamples());
    }

    const double realtime = cpu > 0.0 ? seconds / cpu : 0.0;
    if (o.json)
    {
        std::printf ("{\"seconds\": %s, \"rate\": %s, \"block\": %d, \"peak_dbfs\": %s, \"rms_dbfs\": %s, "
                     "\"nonfinite_samples\": %lld, \"max_active_voices\": %d, \"cpu_seconds\": %s, \"realtime_factor\": %s}\n",
                     jsonNumber (seconds).toRawUTF8(), jsonNumber (o.rate).toRawUTF8(), o.block,
                     jsonNumber (dbfs (peak)).toRawUTF8(), jsonNumber (dbfs (rms)).toRawUTF8(), (long long) nonFinite,
                     maxVoices, jsonNumber (cpu).toRawUTF8(), jsonNumber (realtime).toRawUTF8());
    }
    else
    {
        std::printf ("rendered %.2f s at %.0f Hz: peak %.1f dBFS, RMS %.1f dBFS, %lld non-finite samples, "
                     "up to %d voices, %.1fx real time%s%s\n",
                     seconds, o.rate, dbfs (peak), dbfs (rms), (long long) nonFinite, maxVoices, realtime,
                     o.out != juce::File() ? " -> " : "", o.out.getFullPathName().toRawUTF8());
    }
    return nonFinite > 0 ? 3 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    try
    {
        return run (parse (args));
    }
    catch (const BadArgument& bad)
    {
        std::fprintf (stderr, "nuvolarium-render: %s: %s\n", bad.argument.toRawUTF8(), bad.reason.toRawUTF8());
        return 2;
    }
}
