// Records the given JACK ports for a while and prints the peak and RMS of what it heard:
//   nvl-jack-capture SECONDS PORT...
// A client of its own, so a test can listen to another program's output.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<jack_port_t*> inputs;
std::atomic<bool> recording { true };
float peak = 0.0f;            // process callback only, read after it stopped
double sumOfSquares = 0.0;    // likewise
long long framesHeard = 0;

int process (jack_nframes_t frames, void*)
{
    if (! recording.load())
        return 0;
    for (auto* port : inputs)
    {
        const auto* samples = static_cast<const float*> (jack_port_get_buffer (port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            peak = std::max (peak, std::abs (samples[i]));
            sumOfSquares += (double) samples[i] * samples[i];
        }
    }
    framesHeard += frames;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: nvl-jack-capture SECONDS PORT...\n");
        return 2;
    }
    const double seconds = std::atof (argv[1]);
    jack_client_t* client = jack_client_open ("nvl-capture", JackNoStartServer, nullptr);
    if (client == nullptr)
    {
        std::fprintf (stderr, "no JACK server\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i)
        inputs.push_back (jack_port_register (client, ("in_" + std::to_string (i - 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0));
    jack_set_process_callback (client, process, nullptr);
    if (jack_activate (client) != 0)
        return 1;
    for (int i = 2; i < argc; ++i)
        if (jack_connect (client, argv[i], jack_port_name (inputs[(size_t) i - 2])) != 0)
        {
            std::fprintf (stderr, "cannot connect %s\n", argv[i]);
            jack_client_close (client);
            return 1;
        }
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    recording = false;
    jack_deactivate (client);
    const long long samples = framesHeard * (long long) inputs.size();
    std::printf ("frames %lld peak %.6f rms %.6f\n", framesHeard, peak,
                 samples > 0 ? std::sqrt (sumOfSquares / (double) samples) : 0.0);
    jack_client_close (client);
    return 0;
}
