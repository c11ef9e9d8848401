/*
 * Builds small MIDI files byte by byte in memory and checks the timed events the reader returns,
 * or the position and reason of the error it throws. The helpers write the big-endian numbers and
 * chunk lengths, so most cases spell out only the event bytes. One two-track song serves twice:
 * whole, to check timing, and cut at every shorter length, to check errors. The expected error
 * positions are counted from the chunk layout, so a change to the helpers' output would shift
 * them.
 */
#include "MidiFileReader.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value and appends to that copy, so constants such as endOfTrack can be
// joined repeatedly without changing.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Most significant byte first, as MIDI files store numbers; bits above the requested width are
// dropped. 500000 in three bytes gives 07 a1 20.
Bytes be (std::uint32_t value, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back (std::uint8_t (value >> (8 * i)));
    return out;
}

// The division is written as raw 16 bits: ticks per quarter note, or an SMPTE rate when the top
// bit is set.
Bytes header (int format, int tracks, int division) { return Bytes { 'M', 'T', 'h', 'd' } + be (6, 4) + be ((std::uint32_t) format, 2) + be ((std::uint32_t) tracks, 2) + be ((std::uint32_t) division, 2); }

// The length is taken from the body, so an event cut short still sits in a well-formed chunk. A
// case that needs a wrong length writes the chunk by hand.
Bytes track (const Bytes& body) { return Bytes { 'M', 'T', 'r', 'k' } + be ((std::uint32_t) body.size(), 4) + body; }

const Bytes endOfTrack { 0x00, 0xff, 0x2f, 0x00 };

std::vector<nvl::TimedMidi> read (const Bytes& file) { return nvl::readMidiFile (file.data(), file.size()); }

// Two tracks: the tempo halves after two quarter notes; the notes use running status and the pedal.
Bytes songWithTempoChangeRunningStatusAndPedal()
{
    // Delta times hold seven bits a byte: 81 40 is 1 * 128 + 64 = 192 ticks, two quarter notes at
    // this file's 96 ticks each.
    const Bytes tempoTrack = Bytes { 0x00, 0xff, 0x51, 0x03 } + be (500000, 3)          // 120 bpm
                             + Bytes { 0x81, 0x40, 0xff, 0x51, 0x03 } + be (250000, 3) // tick 192: 240 bpm
                             + endOfTrack;
    // Each 0x60 is a delta of 96 ticks, one quarter note. The second and third events leave out
    // the status byte and reuse 0x90.
    const Bytes notes {
        0x00, 0x90, 60, 100, // tick 0
        0x60, 64, 100,       // tick 96, running status
        0x60, 60, 0,         // tick 192, note off as velocity 0
        0x60, 0xb0, 64, 127, // tick 288, pedal down
        0x60, 0x80, 64, 0,   // tick 384
        0x60, 0xb0, 64, 0,   // tick 480, pedal up
        0x00, 0xc0, 5,       // program change: one data byte
        0x00, 0xff, 0x2f, 0x00,
        0x00, 0x90, 70, 100, // after the end of the track: not played
    };
    return header (1, 2, 96) + track (tempoTrack) + track (notes);
}
} // namespace

TEST (MidiFileReader, TracksPlayOnOneTimeLineWithTempoChangesRunningStatusAndThePedal)
{
    const auto events = read (songWithTempoChangeRunningStatusAndPedal());
    struct Expected
    {
        double seconds;
        std::uint8_t status, data1, data2;
    };
    // A quarter note lasts 0.5 s up to tick 192 and 0.25 s after it, so tick 288 falls at 1.0 +
    // 0.25 = 1.25 s. The tempo changes and end-of-track marks shape the timing but are not
    // returned as events.
    const Expected expected[] = {
        { 0.0, 0x90, 60, 100 }, { 0.5, 0x90, 64, 100 }, { 1.0, 0x90, 60, 0 }, { 1.25, 0xb0, 64, 127 },
        { 1.5, 0x80, 64, 0 },   { 1.75, 0xb0, 64, 0 },  { 1.75, 0xc0, 5, 0 },
    };
    // Fatal, because the loop below indexes the expected list by the number of events read.
    ASSERT_EQ (events.size(), std::size (expected));
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_NEAR (events[i].seconds, expected[i].seconds, 1e-9) << "event " << i;
        EXPECT_EQ (events[i].bytes[0], expected[i].status) << "event " << i;
        EXPECT_EQ (events[i].bytes[1], expected[i].data1) << "event " << i;
        EXPECT_EQ (events[i].size, expected[i].status == 0xc0 ? 2 : 3) << "event " << i;
        if (events[i].size == 3)
        {
            EXPECT_EQ (events[i].bytes[2], expected[i].data2) << "event " << i;
        }
    }
}

TEST (MidiFileReader, SmpteTimeIgnoresTempoAndFormat2PlaysTracksOneAfterAnother)
{
    // 25 frames of 40 ticks: a millisecond per tick.
    const Bytes smpte = header (0, 1, 0xe728)
                        + track (Bytes { 0x00, 0xff, 0x51, 0x03, 0x01, 0x00, 0x00, 0x83, 0x74, 0x90, 60, 90 } + endOfTrack);
    // The high byte e7 is -25 as a signed byte, for 25 frames, and 28 is 40 ticks, giving 1000
    // ticks a second. The delta 83 74 is 3 * 128 + 116 = 500 ticks, so 0.5 s; applying the tempo
    // event would give another time.
    const auto timed = read (smpte);
    ASSERT_EQ (timed.size(), 1u);
    EXPECT_NEAR (timed[0].seconds, 0.5, 1e-9);

    const Bytes part { 0x00, 0x90, 60, 90, 0x83, 0x00, 0x80, 60, 0 }; // a quarter note at 120 bpm, 384 ticks
    // With no tempo event the default of 120 bpm holds. The second track starts where the first
    // ends, so its note-on shares 0.5 s with the first note-off. Played together, the second event
    // would be at 0 s.
    const auto sequential = read (header (2, 2, 384) + track (part + endOfTrack) + track (part + endOfTrack));
    ASSERT_EQ (sequential.size(), 4u);
    EXPECT_NEAR (sequential[1].seconds, 0.5, 1e-9);
    EXPECT_NEAR (sequential[2].seconds, 0.5, 1e-9);
    EXPECT_NEAR (sequential[3].seconds, 1.0, 1e-9);
}

TEST (MidiFileReader, ForeignChunksAndSystemExclusiveAreSkipped)
{
    // The unknown chunk stands before the track and must not count as the one track announced. The
    // system exclusive message gives its own length, 3, which covers the closing f7.
    const Bytes file = header (0, 1, 96) + Bytes { 'X', 'F', 'I', 'H' } + be (3, 4) + Bytes { 1, 2, 3 }
                       + track (Bytes { 0x00, 0xf0, 0x03, 0x7e, 0x7f, 0xf7, 0x00, 0x90, 60, 90 } + endOfTrack);
    const auto events = read (file);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].bytes[1], 60);
}

TEST (MidiFileReader, MalformedFilesNameTheBytePosition)
{
    const Bytes h = header (0, 1, 96); // 14 bytes; a track's events start at 22
    struct Case
    {
        const char* what;
        Bytes file;
        std::size_t position;
        const char* reason;
    };
    // Positions follow from the layout: in the case with a status among data, the delta is at 22,
    // the status at 23, the first data byte at 24 and the offending byte at 25. The missing track
    // is reported at the end of the file, 14 + 8 + 4 = 26.
    const Case cases[] = {
        { "empty", {}, 0, "no MThd" },
        { "not MIDI", Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0 }, 0, "no MThd" },
        { "header cut short", Bytes { 'M', 'T', 'h', 'd', 0, 0 }, 6, "truncated" },
        { "short header", Bytes { 'M', 'T', 'h', 'd' } + be (2, 4) + be (0, 2), 4, "needs 6" },
        { "format 3", header (3, 1, 96), 8, "format 3" },
        { "no ticks", header (0, 1, 0), 12, "0 ticks" },
        { "odd SMPTE rate", header (0, 1, 0xe028), 12, "SMPTE rate 32" },
        { "missing track", header (1, 2, 96) + track (endOfTrack), 26, "2 tracks announced, 1 found" },
        { "track longer than file", h + Bytes { 'M', 'T', 'r', 'k' } + be (100, 4) + endOfTrack, 14, "announces 100 bytes" },
        { "chunk header cut", h + Bytes { 'M', 'T', 'r' }, 14, "truncated" },
        { "data byte first", h + track ({ 0x00, 0x40, 0x40 }), 23, "no running status" },
        { "status among data", h + track ({ 0x00, 0x90, 0x3c, 0x90 }), 25, "where a data byte" },
        { "event cut by the chunk", h + track ({ 0x00, 0x90, 0x3c }), 25, "truncated" },
        { "long number", h + track ({ 0xff, 0xff, 0xff, 0xff, 0x7f }), 22, "over 4 bytes" },
        { "meta past the chunk", h + track ({ 0x00, 0xff, 0x01, 0x10, 'a' }), 26, "16 bytes announced, 1 left" },
        { "short tempo", h + track ({ 0x00, 0xff, 0x51, 0x01, 0x07 }), 26, "tempo change needs 3 bytes" },
        { "real-time byte", h + track ({ 0x00, 0xf8 }), 23, "does not belong" },
    };
    for (const auto& c : cases)
    {
        try
        {
            read (c.file);
            ADD_FAILURE() << c.what << ": read without complaint";
        }
        catch (const nvl::MidiFileError& e)
        {
            EXPECT_EQ (e.position, c.position) << c.what << ": " << e.reason;
            // Only a part of the reason is matched, so the wording around it may change.
            EXPECT_NE (e.reason.find (c.reason), std::string::npos) << c.what << ": " << e.reason;
        }
    }
}

// Even a cut exactly between the two tracks has to fail, since the header announces two. The full
// length is left out because that file is good.
TEST (MidiFileReader, EveryTruncationOfAGoodFileIsAnErrorWithinTheFile)
{
    const auto whole = songWithTempoChangeRunningStatusAndPedal();
    for (std::size_t length = 0; length < whole.size(); ++length)
    {
        const Bytes cut (whole.begin(), whole.begin() + (std::ptrdiff_t) length);
        try
        {
            read (cut);
            ADD_FAILURE() << "a file cut to " << length << " bytes read without complaint";
        }
        catch (const nvl::MidiFileError& e)
        {
            // Equality is allowed: an error may point just past the last byte, where the next one
            // was expected.
            EXPECT_LE (e.position, length);
        }
    }
}
