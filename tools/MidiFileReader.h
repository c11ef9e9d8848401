#pragma once

// Standard MIDI files as a sequencer plays them: every track merged on one time line, tempo
// changes from any track applied to all (format 1), running status, the channel messages kept.
// Plain C++ so the fuzzer can take it alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nvl
{
struct TimedMidi
{
    double seconds = 0.0;
    std::uint8_t bytes[3] {};
    int size = 0;
};

struct MidiFileError
{
    std::size_t position; // byte offset in the file where reading stopped
    std::string reason;
};

// The channel messages of the file in playing order (file order at equal times).
// Throws MidiFileError for a truncated or malformed file.
std::vector<TimedMidi> readMidiFile (const std::uint8_t* data, std::size_t size);
} // namespace nvl
