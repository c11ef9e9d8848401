/*
 * Turns the bytes of a standard MIDI file into channel messages stamped in seconds. readMidiFile
 * checks the header and works out the time base, then walks the chunks and hands readTrack a
 * Cursor bounded to the track's own bytes. readTrack appends channel messages and tempo changes,
 * both still in ticks, to two lists shared by the tracks. Ticks become seconds only after the last
 * track is read, because a tempo change in a later track can move events of an earlier one.
 * Malformed input leaves through Cursor::fail with a byte offset, so no partial result is
 * returned.
 */
#include "MidiFileReader.h"

#include <algorithm>
#include <cstdio>

namespace nvl
{
namespace
{
// The mask keeps the value to two digits, so the text and its terminator take 5 of the 8 bytes.
std::string hex (unsigned value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "0x%02X", value & 0xffu);
    return text;
}

// order counts within one track, tempo changes included, so tick, track and order together are a
// unique sort key.
struct RawEvent
{
    std::uint64_t tick;
    int track;
    std::size_t order;
    std::uint8_t bytes[3];
    int size;
};

struct TempoChange
{
    std::uint64_t tick;
    int track;
    std::size_t order;
    double microsPerQuarter;
};

// Reads within [pos, end); every overrun names where the bytes ran out.
struct Cursor
{
    // Start of the whole file even for a track's cursor, so pos is a file offset and can be
    // reported as it is.
    const std::uint8_t* data;
    // pos never passes end: byte() tests before reading and skip() before moving. Without that,
    // end - pos would wrap to a huge number.
    std::size_t pos, end;
    const char* where;

    [[noreturn]] void fail (std::size_t at, std::string reason) const { throw MidiFileError { at, std::move (reason) }; }

    std::uint8_t byte()
    {
        if (pos >= end)
            fail (pos, std::string ("truncated: the file ends inside ") + where);
        return data[pos++];
    }

    // Most significant byte first, for up to 4 bytes: 0x01 0xE0 gives (1 << 8) | 0xE0 = 480.
    std::uint32_t bigEndian (int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | byte();
        return value;
    }

    // Each byte adds 7 bits, and a set top bit says that another follows: 0x83 0x60 gives (3 << 7)
    // | 0x60 = 480. Four bytes hold 28 bits, so the result is at most 0x0FFFFFFF.
    std::uint32_t variableLength()
    {
        const auto start = pos;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto b = byte();
            value = (value << 7) | (b & 0x7fu);
            if ((b & 0x80u) == 0)
                return value;
        }
        fail (start, "a variable-length number runs over 4 bytes");
    }

    void skip (std::uint32_t count)
    {
        // Compared with what is left, because pos + count could wrap where size_t has 32 bits.
        if (count > end - pos)
            fail (pos, std::string ("truncated: the file ends inside ") + where + " (" + std::to_string (count)
                           + " bytes announced, " + std::to_string (end - pos) + " left)");
        pos += count;
    }
};

// Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
// messages two. Meant for 0x80 to 0xEF only.
int dataBytesOf (std::uint8_t status) { return (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2; }

// Stops at the end-of-track event or at the end of the chunk, so a track without that event is
// accepted.
void readTrack (Cursor& c, int track, std::vector<RawEvent>& events, std::vector<TempoChange>& tempos)
{
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    std::size_t order = 0;
    while (c.pos < c.end)
    {
        // Delta times add up across skipped events too, or what follows a meta event would play
        // early.
        tick += c.variableLength();
        const auto statusPos = c.pos;
        std::uint8_t first = c.byte();
        std::uint8_t status = first;
        bool haveFirstData = false;
        // A byte below 0x80 here is the first data byte of a message that repeats the last channel
        // status. After 90 3C 40, the bytes 00 3E 40 mean delta 0, then 90 3E 40.
        if (first < 0x80)
        {
            if (running == 0)
                c.fail (statusPos, "data byte " + hex (first) + " with no running status");
            status = running;
            haveFirstData = true;
        }

        if (status == 0xff)
        {
            const auto type = c.byte();
            const auto length = c.variableLength();
            const auto payload = c.pos;
            // Bounds the payload before the tempo code below indexes data directly.
            c.skip (length);
            if (type == 0x2f)
                return; // end of track: what follows in the chunk is not played
            if (type == 0x51)
            {
                if (length < 3)
                    c.fail (payload, "a tempo change needs 3 bytes, it has " + std::to_string (length));
                // Microseconds per quarter note: 07 A1 20 is 500000, or 120 beats per minute.
                const double micros = double ((unsigned (c.data[payload]) << 16) | (unsigned (c.data[payload + 1]) << 8)
                                              | unsigned (c.data[payload + 2]));
                tempos.push_back ({ tick, track, order++, micros });
            }
        }
        else if (status == 0xf0 || status == 0xf7)
        {
            c.skip (c.variableLength()); // system exclusive: nothing here listens to it
        }
        else if (status >= 0xf0)
        {
            c.fail (statusPos, "status byte " + hex (status) + " does not belong in a file");
        }
        else
        {
            running = status;
            // size includes the status byte: 3 for a note-on, 2 for a program change, whose last
            // byte stays 0.
            RawEvent e { tick, track, order++, { status, 0, 0 }, 1 + dataBytesOf (status) };
            for (int i = 1; i < e.size; ++i)
            {
                const auto at = c.pos;
                // Under running status the first data byte was already consumed as first and must
                // not be read again.
                const std::uint8_t b = (i == 1 && haveFirstData) ? first : c.byte();
                if (b >= 0x80)
                    c.fail (at, "status byte " + hex (b) + " where a data byte of " + hex (status) + " belongs");
                e.bytes[i] = b;
            }
            events.push_back (e);
        }
    }
}

// At equal ticks the lower track goes first, and each track keeps its own order.
template <typename T>
bool playingOrder (const T& a, const T& b)
{
    if (a.tick != b.tick)
        return a.tick < b.tick;
    if (a.track != b.track)
        return a.track < b.track;
    return a.order < b.order;
}
} // namespace

std::vector<TimedMidi> readMidiFile (const std::uint8_t* data, std::size_t size)
{
    Cursor file { data, 0, size, "the header" };
    // The size test comes first, so the comparison does not read past a shorter input.
    if (size < 4 || std::string (reinterpret_cast<const char*> (data), 4) != "MThd")
        file.fail (0, "not a standard MIDI file (no MThd header)");
    file.pos = 4;
    const auto headerLength = file.bigEndian (4);
    if (headerLength < 6)
        file.fail (4, "the header announces " + std::to_string (headerLength) + " bytes, it needs 6");
    const auto headerStart = file.pos;
    const auto format = file.bigEndian (2);
    const auto trackCount = file.bigEndian (2);
    const auto divisionPos = file.pos;
    const auto division = file.bigEndian (2);
    // Goes back to skip by the announced length, so a header longer than 6 bytes is passed in
    // full.
    file.pos = headerStart;
    file.skip (headerLength);
    if (format > 2)
        file.fail (headerStart, "format " + std::to_string (format) + " is not 0, 1 or 2");

    double secondsPerTickAtQuarterMicros = 0.0; // ticks per quarter note: tempo-dependent
    double fixedSecondsPerTick = 0.0;           // SMPTE time: tempo-independent
    // The top bit selects SMPTE time, with the negated frame rate in the high byte: 0xE728 is 25
    // frames of 40 ticks, so 0.001 s per tick.
    if (division & 0x8000)
    {
        const int fps = -int (std::int8_t (division >> 8));
        const int ticksPerFrame = int (division & 0xff);
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
            file.fail (divisionPos, "SMPTE rate " + std::to_string (fps) + " is not 24, 25, 29 or 30 frames");
        if (ticksPerFrame == 0)
            file.fail (divisionPos, "0 ticks per SMPTE frame");
        fixedSecondsPerTick = 1.0 / ((fps == 29 ? 29.97 : fps) * ticksPerFrame);
    }
    else
    {
        if (division == 0)
            file.fail (divisionPos, "0 ticks per quarter note");
        // At 480 ticks per quarter and 500000 microseconds, a tick lasts 500000 * 1e-6 / 480 =
        // 0.00104 s.
        secondsPerTickAtQuarterMicros = 1.0e-6 / division;
    }

    std::vector<RawEvent> events;
    std::vector<TempoChange> tempos;
    int tracksRead = 0;
    // Only MTrk chunks count towards the announced number, and bytes after the last of them are
    // not looked at.
    while (tracksRead < int (trackCount))
    {
        if (file.pos >= size)
            file.fail (file.pos, "truncated: " + std::to_string (trackCount) + " tracks announced, "
                                     + std::to_string (tracksRead) + " found");
        file.where = "a chunk header";
        const auto chunkPos = file.pos;
        // A type cut off by the end of the file is copied as far as it goes; the skip below then
        // reports it.
        const std::string type (reinterpret_cast<const char*> (data + file.pos), std::min<std::size_t> (4, size - file.pos));
        file.skip (4);
        const auto length = file.bigEndian (4);
        if (length > size - file.pos)
            file.fail (chunkPos, "truncated: the chunk " + (type == "MTrk" ? std::string ("of track ") + std::to_string (tracksRead + 1) : "'" + type + "'")
                                     + " announces " + std::to_string (length) + " bytes, the file has "
                                     + std::to_string (size - file.pos) + " left");
        if (type != "MTrk")
        {
            file.pos += length; // chunks of other kinds are for other programs
            continue;
        }
        Cursor track { data, file.pos, file.pos + length, "a track" };
        readTrack (track, tracksRead, events, tempos);
        // Moves by the chunk length, since readTrack may have returned before the end of the
        // chunk.
        file.pos += length;
        ++tracksRead;
    }

    std::stable_sort (tempos.begin(), tempos.end(), playingOrder<TempoChange>);
    std::vector<TimedMidi> out;
    out.reserve (events.size());

    // Seconds of a tick on one tempo map; format 2 tracks are separate songs played one after another.
    auto convert = [&] (std::vector<RawEvent>& list, const std::vector<TempoChange>& map, double offset) {
        // secondsAt only walks forward through the tempo map, so the events have to be in tick
        // order first.
        std::stable_sort (list.begin(), list.end(), playingOrder<RawEvent>);
        double micros = 500000.0, segmentSeconds = 0.0;
        std::uint64_t segmentTick = 0;
        std::size_t next = 0;
        auto secondsAt = [&] (std::uint64_t tick) {
            if (fixedSecondsPerTick > 0.0)
                return double (tick) * fixedSecondsPerTick;
            // A tempo change counts from its own tick on. With 480 ticks per quarter and a change
            // to 250000 at tick 960, tick 1440 falls at 1.0 + 0.25 = 1.25 s.
            while (next < map.size() && map[next].tick <= tick)
            {
                segmentSeconds += double (map[next].tick - segmentTick) * micros * secondsPerTickAtQuarterMicros;
                segmentTick = map[next].tick;
                micros = map[next].microsPerQuarter;
                ++next;
            }
            return segmentSeconds + double (tick - segmentTick) * micros * secondsPerTickAtQuarterMicros;
        };
        // An empty list returns offset unchanged, so a format 2 track without messages takes no
        // time.
        double last = offset;
        for (const auto& e : list)
        {
            TimedMidi m;
            m.seconds = offset + secondsAt (e.tick);
            std::copy (e.bytes, e.bytes + 3, m.bytes);
            m.size = e.size;
            out.push_back (m);
            last = m.seconds;
        }
        return last;
    };

    if (format == 2)
    {
        double offset = 0.0;
        for (int t = 0; t < tracksRead; ++t)
        {
            std::vector<RawEvent> own;
            std::vector<TempoChange> ownTempos;
            for (const auto& e : events)
                if (e.track == t)
                    own.push_back (e);
            for (const auto& change : tempos)
                if (change.track == t)
                    ownTempos.push_back (change);
            // The next song starts at the time of this one's last channel message.
            offset = convert (own, ownTempos, offset);
        }
    }
    else
    {
        convert (events, tempos, 0.0);
    }
    return out;
}
} // namespace nvl
