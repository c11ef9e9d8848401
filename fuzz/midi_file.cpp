// Any bytes as a MIDI file: reading either names a position inside the file or gives events in
// playing order at finite times; never a crash, a hang or a read past the end.
#include "MidiFileReader.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    try
    {
        const auto events = nvl::readMidiFile (data, size);
        double last = 0.0;
        for (const auto& e : events)
        {
            if (! std::isfinite (e.seconds) || e.seconds < last || e.size < 2 || e.size > 3 || e.bytes[0] < 0x80
                || e.bytes[0] >= 0xf0)
                std::abort();
            last = e.seconds;
        }
    }
    catch (const nvl::MidiFileError& error)
    {
        if (error.position > size || error.reason.empty())
            std::abort();
    }
    return 0;
}
