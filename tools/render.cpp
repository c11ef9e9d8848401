// Offline renderer: drives the real processor with MIDI, no audio device needed.
// The options are in kUsage below (nuvolarium-render --help).

#include "CpuClock.h"
#include "Demo.h"
#include "Loudness.h"
#include "MidiFileReader.h"
#include "PluginProcessor.h"
#include "SoundFigures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

namespace
{
// The limits and defaults in this text are repeated as numbers in parse, Options and buildEvents,
// so a change in one place needs the same change in the other.
constexpr const char* kUsage =
    R"(Usage: nuvolarium-render [options]
Renders the instrument offline, with no audio device, and prints what came out.

What to play (one of them; without any, nothing is played):
  --notes 48,55,60      hold these MIDI notes together
  --midi FILE.mid       play a standard MIDI file (all tracks, tempo changes, pedal)
  --demo                play the program's demo phrase
  --velocity V          velocity of --notes and --demo, 0..1 (default 0.8)
  --hold S              how long --notes are held, in seconds (default 6, or 0.6 of --seconds)
  --mpe                 play MIDI as MPE (lower zone: manager channel 1, members 2..16)

Which sound:
  --program N           program 0..99 (the factory bank unless a user patch is there)
  --program N,M,...     several programs in turn
  --program all         every program in turn (with --out-dir, one file each)
  --scl FILE.scl        tune the keys to a Scala scale (key 60 at 261.6256 Hz without --kbm)
  --kbm FILE.kbm        map the keys with a Scala keyboard mapping (to 12 equal steps without --scl)
  --set ID=VALUE        set a parameter to a raw value in its range; repeatable

How to render:
  --seconds S           length of the render (default: the last event plus 8 s)
  --rate HZ             sample rate, 8000..384000 (default 48000)
  --block N             block size, 1..65536 (default 512)
  --no-wait             do not wait for the sound sources to be built before playing

Output:
  --out FILE.wav        write a 32-bit float stereo WAV file
  --out-dir DIR         write DIR/NN-name.wav per program
  --json                one JSON object per render: levels (peak, RMS, DC), loudness (lufs, true_peak_dbtp),
                        voices, CPU time
  --figures             also what the sound is like: centroid, energy above 4 kHz, width, movement
                        while held, and the time from the release to -60 dBFS and to exact zero
  -h, --help            this text
  --version             the version

Exit status: 0 done, 2 bad arguments or an unreadable file, 3 non-finite samples in the output.
)";

// Thrown for problems with the command line or the files it names, also in the middle of a render.
// main prints both parts and exits with 2.
struct BadArgument
{
    juce::String argument, reason;
};

// parse fills this in, and the rest of the program only reads it. A default juce::File means that
// the option was not given.
struct Options
{
    std::vector<int> programs; // none: the processor's first
    bool allPrograms = false;
    // Applied in the order given, so for a repeated id the last value is set last.
    std::vector<std::pair<int, float>> sets;
    std::vector<int> notes;
    juce::File midiFile;
    juce::File sclFile, kbmFile;
    bool demo = false;
    float velocity = 0.8f;
    // Empty when not given, because the defaults depend on other things: the hold on --seconds,
    // the length on the last event.
    std::optional<double> holdSeconds, seconds;
    double rate = 48000.0;
    int block = 512;
    juce::File out, outDir;
    bool wait = true;
    bool mpe = false;
    bool json = false;
    bool figures = false;
    bool help = false, version = false;
};

// A float as the parameter table writes it: the shortest text that reads back as the same float.
juce::String tableText (float value)
{
    char text[32];
    // Starting at one digit prints 0.1f as 0.1 and not as 0.100000001. Nine digits are enough to
    // read any finite float back exactly.
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
        if (std::strtof (text, nullptr) == value)
            break;
    }
    return text;
}

double parseNumber (const juce::String& arg, const juce::String& text)
{
    const auto trimmed = text.trim();
    // getDoubleValue stops quietly at the first character it cannot use, so 12abc would pass as 12
    // without this test. It also keeps out words such as nan and inf.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        throw BadArgument { arg, "not a number: " + text };
    const double value = trimmed.getDoubleValue();
    // Text like 1e999 has only permitted characters but no finite value.
    if (! std::isfinite (value))
        throw BadArgument { arg, "not a number: " + text };
    return value;
}

// Both ends are allowed. Callers that need a whole number cast the result afterwards, which cuts
// the fraction off: --block 512.7 gives 512.
double parseNumber (const juce::String& arg, const juce::String& text, double lo, double hi)
{
    const double value = parseNumber (arg, text);
    if (value < lo || value > hi)
        throw BadArgument { arg, text.trim() + " is outside " + juce::String (lo) + ".." + juce::String (hi) };
    return value;
}

// A parameter takes every value its single-precision range takes, both ends included.
float parseParameter (const juce::String& arg, const juce::String& text, const nvl::ParamDef& row)
{
    // Rounded to float before the comparison. A lower limit stored as 0.1f is about 0.1000000015,
    // so the double 0.1 would fall just below it, while as floats the two are equal.
    const auto value = (float) parseNumber (arg, text);
    if (! (value >= row.min && value <= row.max))
        throw BadArgument { arg, text.trim() + " is outside " + tableText (row.min) + ".." + tableText (row.max) };
    return value;
}

// Reads the arguments from left to right: a repeated --rate or --out replaces the earlier one,
// while --program, --set and --notes add to their lists. Conflicts between options are tested
// after the loop, so their order on the command line does not matter.
Options parse (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option of its own.
        auto value = [&]() -> juce::String {
            if (i + 1 >= args.size())
                throw BadArgument { arg, "needs a value" };
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (arg == "--program")
        {
            // The word all only sets a flag. run tests the flag before the list, so it wins over
            // numbers given in another --program.
            const auto text = value();
            if (text == "all")
                o.allPrograms = true;
            else
                for (const auto& one : juce::StringArray::fromTokens (text, ",", ""))
                    o.programs.push_back ((int) parseNumber (arg, one, 0, nvl::kNumPrograms - 1));
        }
        else if (arg == "--set")
        {
            const auto text = value();
            const auto id = text.upToFirstOccurrenceOf ("=", false, false);
            const int index = nvl::indexOf (id.toRawUTF8());
            // Without an equals sign id is the whole text and may well be a known name, so a
            // missing value needs the second test.
            if (index < 0 || ! text.contains ("="))
                throw BadArgument { arg, "unknown parameter id: " + id };
            o.sets.emplace_back (index, parseParameter (arg + " " + id + "=...", text.fromFirstOccurrenceOf ("=", false, false),
                                                        nvl::PARAMS[index]));
        }
        else if (arg == "--notes")
        {
            for (const auto& token : juce::StringArray::fromTokens (value(), ",", ""))
                o.notes.push_back ((int) parseNumber (arg, token, 0, 127));
        }
        else if (arg == "--midi")
        {
            // A relative path is taken from the working directory, an absolute one as it stands. A
            // wrong path is reported here, before a processor is built.
            o.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile (value());
            if (! o.midiFile.existsAsFile())
                throw BadArgument { arg, "no such file: " + o.midiFile.getFullPathName() };
        }
        else if (arg == "--scl" || arg == "--kbm")
        {
            auto& file = arg == "--scl" ? o.sclFile : o.kbmFile;
            file = juce::File::getCurrentWorkingDirectory().getChildFile (value());
            if (! file.existsAsFile())
                throw BadArgument { arg, "no such file: " + file.getFullPathName() };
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
        else if (arg == "--out-dir")
            o.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (arg == "--no-wait")
            o.wait = false;
        else if (arg == "--mpe")
            o.mpe = true;
        else if (arg == "--json")
            o.json = true;
        else if (arg == "--figures")
            o.figures = true;
        else
            throw BadArgument { arg, "unknown argument (see --help)" };
    }
    // Counts kinds of sources, not notes: a chord of three notes is still one source.
    const int sources = (o.notes.empty() ? 0 : 1) + (o.midiFile == juce::File() ? 0 : 1) + (o.demo ? 1 : 0);
    if (sources > 1)
        throw BadArgument { "--notes", "choose one of --notes, --midi and --demo" };
    // A list with a single program may still use --out. From two programs on, each render would
    // replace the file of the one before.
    if ((o.allPrograms || o.programs.size() > 1) && o.out != juce::File())
        throw BadArgument { "--out", "one file cannot hold every program: use --out-dir with --program all" };
    if (o.out != juce::File() && o.outDir != juce::File())
        throw BadArgument { "--out", "choose one of --out and --out-dir" };
    return o;
}

// The longest render that fits the options' own limits; a MIDI file may ask for no more.
constexpr double kMaxSeconds = 3600.0;

// main catches only BadArgument, so the reader's own error is turned into one here, with the
// file's path and the byte offset added to the reason.
std::vector<nvl::TimedMidi> readMidi (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw BadArgument { "--midi", "cannot read " + file.getFullPathName() };
    try
    {
        return nvl::readMidiFile (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    }
    catch (const nvl::MidiFileError& error)
    {
        throw BadArgument { "--midi", file.getFullPathName() + ": byte " + juce::String ((juce::int64) error.position) + ": "
                                          + juce::String (error.reason) };
    }
}

// The texts of --scl and --kbm, checked here so that a bad file stops the render before it starts.
struct TuningFiles
{
    std::string scl, kbm;
    juce::String name;
};

TuningFiles readTuning (const Options& o)
{
    TuningFiles files;
    auto read = [] (const juce::File& file, const char* option) {
        juce::MemoryBlock bytes;
        // For an option that was not given nothing is loaded, and the empty block becomes an empty
        // string.
        if (file != juce::File() && ! file.loadFileAsData (bytes))
            throw BadArgument { option, "cannot read " + file.getFullPathName() };
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    };
    files.scl = read (o.sclFile, "--scl");
    files.kbm = read (o.kbmFile, "--kbm");
    files.name = o.sclFile.getFileNameWithoutExtension();
    if (o.sclFile != juce::File() || o.kbmFile != juce::File())
    {
        // A trial load: the result is dropped, and renderOne hands the same texts to each
        // processor. With --kbm alone the twelve-tone scale stands in for the missing one.
        const auto loaded = nvl::loadTuning (o.sclFile != juce::File() ? files.scl : std::string (nvl::kTwelveToneScale), files.kbm, files.name);
        // The option to blame is told from the first word of the error text, so rewording those
        // messages in loadTuning would change which option is named.
        if (! loaded.value)
            throw BadArgument { loaded.error.startsWith ("Scale") ? "--scl" : "--kbm", loaded.error };
    }
    return files;
}

// For three-byte messages only. The casts do not check the range, so callers must pass data bytes
// of 0..127.
nvl::TimedMidi message (double seconds, std::uint8_t status, int data1, int data2)
{
    return { seconds, { status, (std::uint8_t) data1, (std::uint8_t) data2 }, 3 };
}

// All events of the render in playing order, in seconds.
std::vector<nvl::TimedMidi> buildEvents (const Options& o, NvlProcessor& processor, const std::vector<nvl::TimedMidi>& midiFile)
{
    std::vector<nvl::TimedMidi> events;
    // Kept at 1 or more, because a note-on with velocity 0 is a note-off. The default 0.8 gives
    // 101.6, rounded to 102.
    const int velocity = juce::jlimit (1, 127, juce::roundToInt (o.velocity * 127.0f));
    if (o.demo)
    {
        // The phrase and its pace come from the processor, so the events are built for each
        // render, after the program has been set.
        const auto demo = processor.currentDemo();
        const auto& phrase = nvl::kDemoPhrases[(size_t) demo.phrase];
        for (size_t c = 0; c < phrase.size(); ++c)
        {
            const double start = (double) c * demo.chordSeconds;
            int k = 0;
            for (int note : phrase[c])
            {
                // A negative entry is an empty place in the chord. It is skipped before k moves
                // on, so it leaves no gap in the strum.
                if (note < 0)
                    continue;
                // Notes enter 0.07 s apart but end together: the third note of a chord starts 0.14
                // s after the first.
                events.push_back (message (start + 0.07 * k++, 0x90, note, velocity));
                events.push_back (message (start + demo.chordSeconds, 0x80, note, 0));
            }
        }
    }
    else if (o.midiFile != juce::File())
    {
        events = midiFile;
    }
    else
    {
        // With --seconds 10 and no --hold the notes are let go at 6 s, which leaves 4 s for the
        // tail.
        const double hold = o.holdSeconds.value_or (o.seconds ? *o.seconds * 0.6 : 6.0);
        for (int note : o.notes)
        {
            events.push_back (message (0.0, 0x90, note, velocity));
            events.push_back (message (hold, 0x80, note, 0));
        }
    }
    // Sorted by time alone, and stable, so events at equal times keep the order they were added
    // in. For a MIDI file that is the order readMidiFile settled on.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return events;
}

// 0.5 gives -6.02 dB. Silence gives minus infinity, which jsonNumber writes as null.
double dbfs (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity(); }

// JSON has no way to write infinity or NaN, so both become null.
juce::String jsonNumber (double v) { return std::isfinite (v) ? juce::String (v, 4) : "null"; }

juce::String jsonString (const juce::String& text)
{
    juce::String out ("\"");
    for (auto c : text)
    {
        if (c == '"' || c == '\\')
            out << '\\' << juce::String::charToString (c);
        else if (c < 0x20)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

// A program's name as a file name: no path separators, control or shell-hostile characters.
juce::String safeFileName (int program, const juce::String& name)
{
    juce::String safe;
    for (auto c : name.trim())
    {
        if (c < 0x20 || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c))
            safe << '_';
        else if (c == ' ')
            safe << '-';
        else
            safe << juce::String::charToString (c);
    }
    // Cutting and trimming may leave nothing, for example of a name made of dots; the next line
    // then falls back to a fixed word.
    safe = safe.substring (0, 60).trimCharactersAtStart (".-");
    // Program 7 named Warm Pad becomes 07-Warm-Pad.wav. The number keeps programs with the same
    // name from sharing a file.
    return juce::String (program).paddedLeft ('0', 2) + "-" + (safe.isEmpty() ? juce::String ("program") : safe) + ".wav";
}

// Filled by renderOne and read by report. peak, rms and dc are linear and become dB only when
// printed; cpu is in seconds, and figures stays empty without --figures.
struct Result
{
    int program;
    juce::String name;
    juce::File file;
    double seconds = 0.0, peak = 0.0, rms = 0.0, cpu = 0.0;
    double dc = 0.0; // the larger channel's mean, in magnitude
    juce::int64 nonFinite = 0;
    int maxVoices = 0;
    nvl::Loudness loudness {};
    std::optional<nvl::SoundFigureValues> figures;
    double reportedTail = 0.0;
};

std::unique_ptr<juce::AudioFormatWriter> openWav (const juce::File& file, double rate)
{
    // A JUCE file stream on an existing file starts at its end, so the old file is removed first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // The writer takes the stream over only when it is created. Until then the unique_ptr keeps
    // it, so a failed call does not leak it.
    if (stream != nullptr)
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    if (writer == nullptr)
        throw BadArgument { "--out", "cannot write " + file.getFullPathName() };
    stream.release(); // the writer owns it now
    return writer;
}

// One render on a fresh processor, so no tail of an earlier program sounds into the next.
Result renderOne (const Options& o, std::optional<int> program, const std::vector<nvl::TimedMidi>& midiFile,
                  const TuningFiles& tuning)
{
    NvlProcessor processor;
    if (program)
        processor.setCurrentProgram (*program);
    // Set after the program, so that the values change the chosen program's sound and not the one
    // before it.
    for (auto [index, value] : o.sets)
        processor.setParameterRaw (index, value);
    processor.setMpe (o.mpe);
    if (o.sclFile != juce::File())
        processor.loadTuningScale (tuning.scl, tuning.name);
    if (o.kbmFile != juce::File())
        processor.loadTuningMap (tuning.kbm);

    // prepareToPlay does not store the rate and block size in the JUCE base class. This call does,
    // and it has to come first so that getSampleRate is right during preparation.
    processor.setRateAndBufferSizeDetails (o.rate, o.block);
    processor.setNonRealtime (true);
    processor.prepareToPlay (o.rate, o.block);
    // Comes after the settings and the preparation, so that work they have queued is covered by
    // the wait as well.
    if (o.wait)
        processor.waitForBackgroundWork();

    Result r;
    // Asked back from the processor, because program may be empty and the processor then stays on
    // its own first program.
    r.program = processor.getCurrentProgram();
    r.name = processor.getProgramName (r.program);
    r.file = o.outDir != juce::File() ? o.outDir.getChildFile (safeFileName (r.program, r.name)) : o.out;

    const auto events = buildEvents (o, processor, midiFile);
    // The events are sorted, so the last one is the latest. Notes held for the default 6 s
    // therefore give a render of 6 + 8 = 14 s.
    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    r.seconds = o.seconds.value_or (lastEvent + 8.0);
    // A length given with --seconds is already limited by parse, so only one worked out from the
    // events can be too long: --hold 3595 would need 3603 s.
    if (r.seconds > kMaxSeconds)
    {
        const auto longer = " s, longer than the " + juce::String (kMaxSeconds, 0) + " s a render may last";
        if (o.midiFile != juce::File())
            throw BadArgument { "--midi", o.midiFile.getFullPathName() + " plays for " + juce::String (lastEvent, 0) + longer };
        throw BadArgument { "--hold", "the render would last " + juce::String (r.seconds, 0) + longer };
    }
    const auto totalSamples = (juce::int64) std::ceil (r.seconds * o.rate);

    std::unique_ptr<juce::AudioFormatWriter> writer;
    // Opened only after the length check, since openWav deletes the old file: a render refused for
    // its length leaves that file alone.
    if (r.file != juce::File())
        writer = openWav (r.file, o.rate);
    nvl::LoudnessMeter meter (o.rate);
    std::optional<nvl::SoundFigures> figures;
    // The last event is taken as the moment of release. With --notes that is the common note-off;
    // with a MIDI file it is the last message of whatever kind.
    if (o.figures)
        figures.emplace (o.rate, lastEvent);

    juce::AudioBuffer<float> block (2, o.block);
    juce::MidiBuffer midi;
    // Carries on from block to block, so each event is handed over once. This relies on the events
    // being sorted.
    size_t nextEvent = 0;
    double sumSquares = 0.0;
    double sums[2] = { 0.0, 0.0 };

    for (juce::int64 start = 0; start < totalSamples; start += o.block)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 make one of 512 and one of
        // 488.
        const int n = (int) std::min<juce::int64> (o.block, totalSamples - start);
        midi.clear();
        while (nextEvent < events.size())
        {
            const auto& event = events[nextEvent];
            // The offset within this block. At 48 kHz an event at 0.02 s is sample 960, which is
            // offset 448 in the second block of 512.
            const auto position = (juce::int64) std::llround (event.seconds * o.rate) - start;
            // The event is left in place for a later block. One that falls after the end of the
            // render is not played.
            if (position >= n)
                break;
            midi.addEvent (event.bytes, event.size, (int) std::max<juce::int64> (0, position));
            ++nextEvent;
        }
        // The last argument keeps the allocated memory when the block gets shorter.
        block.setSize (2, n, false, false, true);
        // Only processBlock lies between the two readings, so metering and writing the file stay
        // out of the CPU figure.
        const double before = nvl::threadCpuSeconds();
        processor.processBlock (block, midi);
        r.cpu += nvl::threadCpuSeconds() - before;
        // Read once after each block, so this is the highest count seen at those moments.
        r.maxVoices = std::max (r.maxVoices, processor.editorFeed().activeVoiceCount.load());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = block.getSample (ch, i);
                // Counted but kept out of the sums, because a single NaN would turn both the RMS
                // and the DC figure into NaN.
                if (! std::isfinite (v))
                {
                    ++r.nonFinite;
                    continue;
                }
                r.peak = std::max (r.peak, (double) std::abs (v));
                sumSquares += double (v) * v;
                sums[ch] += v;
            }
        meter.add (block.getReadPointer (0), block.getReadPointer (1), (size_t) n);
        if (figures)
            figures->add (block.getReadPointer (0), block.getReadPointer (1), (size_t) n);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (block, 0, n);
    }
    // sumSquares covers both channels, hence twice the sample count. A steady 0.5 in both channels
    // gives an RMS of 0.5.
    r.rms = std::sqrt (sumSquares / std::max<double> (1.0, 2.0 * (double) totalSamples));
    // The mean is taken for each channel on its own, so offsets of opposite sign in left and right
    // do not cancel.
    r.dc = std::max (std::abs (sums[0]), std::abs (sums[1])) / std::max<double> (1.0, (double) totalSamples);
    // The output stage would hide most of them: the checks between the stages count them too.
    r.nonFinite += processor.engineHealth().nonFinite;
    r.loudness = meter.result();
    if (figures)
        r.figures = figures->result();
    r.reportedTail = processor.getTailLengthSeconds();
    return r;
}

// The figures of --figures, as JSON members (after a comma) or as words.
juce::String figureText (const Result& r, bool json)
{
    // Without --figures the text is empty, so report can append it in every case.
    if (! r.figures)
        return {};
    const auto& f = *r.figures;
    // A negative time means that the sound had not ended within the render. As NaN it comes out of
    // jsonNumber as null.
    const auto seconds = [] (double s) { return s < 0.0 ? std::numeric_limits<double>::quiet_NaN() : s; };
    if (json)
        return ", \"centroid_hz\": " + jsonNumber (f.centroidHz) + ", \"above_4k_db\": " + jsonNumber (f.above4kDb)
               + ", \"width\": " + jsonNumber (f.width) + ", \"movement_db\": " + jsonNumber (f.movementDb)
               + ", \"tail_s\": " + jsonNumber (seconds (f.tailSeconds)) + ", \"silent_s\": " + jsonNumber (seconds (f.silentSeconds))
               + ", \"reported_tail_s\": " + jsonNumber (r.reportedTail);
    const auto after = [] (double s) { return s < 0.0 ? juce::String ("not within the render") : juce::String (s, 1) + " s"; };
    return "; centroid " + juce::String (f.centroidHz, 0) + " Hz, " + juce::String (f.above4kDb, 1) + " dB above 4 kHz, width "
           + juce::String (f.width, 2) + ", movement " + juce::String (f.movementDb, 2) + " dB, -60 dBFS "
           + after (f.tailSeconds) + " and exact zero " + after (f.silentSeconds) + " after the release (reported tail "
           + juce::String (r.reportedTail, 1) + " s)";
}

void report (const Options& o, const Result& r)
{
    // Seconds of sound per second of CPU time: 14 s rendered in 0.7 s is 20. It is 0 when no CPU
    // time was measured.
    const double realtime = r.cpu > 0.0 ? r.seconds / r.cpu : 0.0;
    if (o.json)
    {
        // The toRawUTF8 pointers belong to temporary strings that live until the end of this
        // statement, so they must not be stored in variables before the call.
        std::printf ("{\"program\": %d, \"name\": %s, \"seconds\": %s, \"rate\": %s, \"block\": %d, \"peak_dbfs\": %s, "
                     "\"rms_dbfs\": %s, \"dc_dbfs\": %s, \"lufs\": %s, \"true_peak_dbtp\": %s, "
                     "\"nonfinite_samples\": %lld, \"max_active_voices\": %d, \"cpu_seconds\": %s, \"realtime_factor\": %s%s%s%s}\n",
                     r.program, jsonString (r.name).toRawUTF8(), jsonNumber (r.seconds).toRawUTF8(), jsonNumber (o.rate).toRawUTF8(),
                     o.block, jsonNumber (dbfs (r.peak)).toRawUTF8(), jsonNumber (dbfs (r.rms)).toRawUTF8(),
                     jsonNumber (dbfs (r.dc)).toRawUTF8(),
                     jsonNumber (r.loudness.lufs).toRawUTF8(), jsonNumber (r.loudness.truePeakDbtp).toRawUTF8(),
                     (long long) r.nonFinite, r.maxVoices, jsonNumber (r.cpu).toRawUTF8(), jsonNumber (realtime).toRawUTF8(),
                     r.file != juce::File() ? ", \"file\": " : "",
                     r.file != juce::File() ? jsonString (r.file.getFullPathName()).toRawUTF8() : "",
                     figureText (r, true).toRawUTF8());
    }
    else
    {
        std::printf ("%02d %s: rendered %.2f s at %.0f Hz: peak %.1f dBFS, RMS %.1f dBFS, DC %.1f dBFS, %.1f LUFS, true peak %.1f dBTP, "
                     "%lld non-finite samples, up to %d voices, %.1fx real time%s%s%s\n",
                     r.program, r.name.toRawUTF8(), r.seconds, o.rate, dbfs (r.peak), dbfs (r.rms), dbfs (r.dc), r.loudness.lufs,
                     r.loudness.truePeakDbtp, (long long) r.nonFinite, r.maxVoices, realtime,
                     figureText (r, false).toRawUTF8(), r.file != juce::File() ? " -> " : "", r.file.getFullPathName().toRawUTF8());
    }
    // Pushes each report out as soon as its render is done, so a program reading through a pipe
    // does not have to wait for the whole run.
    std::fflush (stdout);
}

int run (const Options& o)
{
    // Answered before JUCE is started. With both options given, the help text wins.
    if (o.help || o.version)
    {
        std::fputs (o.help ? kUsage : "nuvolarium-render " JucePlugin_VersionString "\n", stdout);
        return 0;
    }
    juce::ScopedJuceInitialiser_GUI juce; // message manager for the processor's timer and pool
    // Files are read and checked once, before the first render, and the same contents then serve
    // each program in turn.
    const auto midiFile = o.midiFile != juce::File() ? readMidi (o.midiFile) : std::vector<nvl::TimedMidi> {};
    const auto tuning = readTuning (o);

    if (o.outDir != juce::File() && ! o.outDir.isDirectory() && ! o.outDir.createDirectory())
        throw BadArgument { "--out-dir", "cannot create " + o.outDir.getFullPathName() };

    // An empty entry means that no program was asked for, so renderOne leaves the processor on its
    // first one.
    std::vector<std::optional<int>> programs;
    if (o.allPrograms)
        for (int p = 0; p < nvl::kNumPrograms; ++p)
            programs.emplace_back (p);
    else if (o.programs.empty())
        programs.emplace_back();
    else
        programs.assign (o.programs.begin(), o.programs.end());

    // Shown only for several programs and only on a terminal, so a redirected error stream holds
    // no control sequences.
    const bool progress = programs.size() > 1 && isatty (STDERR_FILENO);
    int status = 0;
    for (size_t k = 0; k < programs.size(); ++k)
    {
        if (progress)
            std::fprintf (stderr, "\r\033[K[%zu/%zu] rendering program %d", k + 1, programs.size(), programs[k].value_or (0));
        const auto result = renderOne (o, programs[k], midiFile, tuning);
        // Clears the progress line before the report is printed, or the two would share a line on
        // a terminal.
        if (progress)
            std::fprintf (stderr, "\r\033[K");
        report (o, result);
        // The remaining programs are still rendered, and a later good one does not reset the
        // status.
        if (result.nonFinite > 0)
            status = 3;
    }
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    // Decoded as UTF-8, so that paths with letters outside ASCII arrive intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    try
    {
        return run (parse (args));
    }
    catch (const BadArgument& bad)
    {
        // Earlier output is pushed out first, so the error comes after it when both streams go to
        // the same place.
        std::fflush (stdout);
        std::fprintf (stderr, "nuvolarium-render: %s: %s\n", bad.argument.toRawUTF8(), bad.reason.toRawUTF8());
        return 2;
    }
}
