// Listens to another program's stereo output on JACK and prints what a listener would judge:
//   nvl-jack-probe SECONDS [--fundamental HZ] LEFT_PORT RIGHT_PORT
// One line: frames heard, peak, RMS and the loudest 100 ms (dBFS), non-finite samples, and with
// --fundamental the 2nd and 3rd harmonic against the fundamental (dB, left channel, last second),
// which tell a saw, a square, a triangle and a sine apart.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
jack_port_t* ports[2]{};
std::vector<float> recorded[2]; // sized before activation; the callback only writes into them
std::atomic<size_t> framesHeard{0};

int process (jack_nframes_t frames, void*)
{
    const size_t at = framesHeard.load (std::memory_order_relaxed);
    const size_t n = std::min ((size_t)frames, recorded[0].size () - at);
    for (int c = 0; c < 2; ++c)
    {
        const auto* samples = static_cast<const float*> (jack_port_get_buffer (ports[c], frames));
        std::copy (samples, samples + n, recorded[c].begin () + (long)at);
    }
    framesHeard.store (at + n, std::memory_order_release);
    return 0;
}

double dB (double level)
{
    return 20.0 * std::log10 (std::max (level, 1e-12));
}

// Amplitude of one frequency in a Hann-windowed stretch (Goertzel).
double amplitude (const float* x, size_t n, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate, coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double)i / (double)(n - 1));
        const double s0 = x[i] * window + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / (double)n;
}

// The strongest response within a few hertz, as the pitch may drift a little.
double peakNear (const float* x, size_t n, double hz, double rate)
{
    double best = 0.0;
    for (double f = hz - 3.0; f <= hz + 3.0; f += 0.5)
        best = std::max (best, amplitude (x, n, f, rate));
    return best;
}
} // namespace

int main (int argc, char** argv)
{
    double fundamental = 0.0;
    std::vector<const char*> names;
    for (int i = 2; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--fundamental") == 0 && i + 1 < argc)
            fundamental = std::atof (argv[++i]);
        else
            names.push_back (argv[i]);
    }
    if (argc < 4 || names.size () != 2)
    {
        std::fprintf (stderr, "usage: nvl-jack-probe SECONDS [--fundamental HZ] LEFT_PORT RIGHT_PORT\n");
        return 2;
    }
    const double seconds = std::atof (argv[1]);
    jack_client_t* client = jack_client_open ("nvl-probe", JackNoStartServer, nullptr);
    if (client == nullptr)
    {
        std::fprintf (stderr, "no JACK server\n");
        return 1;
    }
    const double rate = jack_get_sample_rate (client);
    for (auto& channel : recorded)
        channel.assign ((size_t)(seconds * rate), 0.0f);
    for (int c = 0; c < 2; ++c)
        ports[c] = jack_port_register (client, c == 0 ? "in_l" : "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, nullptr);
    if (jack_activate (client) != 0)
        return 1;
    for (int c = 0; c < 2; ++c)
        if (jack_connect (client, names[(size_t)c], jack_port_name (ports[c])) != 0)
        {
            std::fprintf (stderr, "cannot connect %s\n", names[(size_t)c]);
            jack_client_close (client);
            return 1;
        }
    // Wall time runs a little ahead of a loaded server; give it room to fill the buffer.
    const auto deadline = std::chrono::steady_clock::now () + std::chrono::duration<double> (seconds * 2.0 + 2.0);
    while (framesHeard.load (std::memory_order_acquire) < recorded[0].size () &&
           std::chrono::steady_clock::now () < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    jack_deactivate (client);
    jack_client_close (client);

    const size_t frames = framesHeard.load (std::memory_order_acquire);
    double peak = 0.0, sum = 0.0, loudest = 0.0;
    long nonFinite = 0;
    const size_t window = (size_t)(rate / 10.0);
    for (size_t start = 0; start < frames; start += window)
    {
        double windowSum = 0.0;
        const size_t end = std::min (frames, start + window);
        for (const auto& channel : recorded)
            for (size_t i = start; i < end; ++i)
            {
                const float x = channel[i];
                if (!std::isfinite (x))
                {
                    ++nonFinite;
                    continue;
                }
                peak = std::max (peak, (double)std::abs (x));
                windowSum += (double)x * x;
            }
        sum += windowSum;
        loudest = std::max (loudest, std::sqrt (windowSum / (2.0 * (double)(end - start))));
    }
    std::printf ("frames %zu peak %.1f rms %.1f loudest %.1f nonfinite %ld", frames, dB (peak),
                 dB (frames > 0 ? std::sqrt (sum / (2.0 * (double)frames)) : 0.0), dB (loudest), nonFinite);
    if (fundamental > 0.0 && frames > (size_t)rate)
    {
        const float* last = recorded[0].data () + frames - (size_t)rate;
        const double h1 = peakNear (last, (size_t)rate, fundamental, rate);
        std::printf (" h2 %.1f h3 %.1f", dB (peakNear (last, (size_t)rate, 2.0 * fundamental, rate) / h1),
                     dB (peakNear (last, (size_t)rate, 3.0 * fundamental, rate) / h1));
    }
    std::printf ("\n");
    return 0;
}
