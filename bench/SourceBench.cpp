// Grain source build timings: how long the worker needs for a whole set, how soon the first
// source (glass) is ready, and how much memory a set takes.
//   nuvolarium-source-bench [--rates 44100,48000,96000] [--runs N] [--json]

#include "../tools/CpuClock.h"
#include "gen/BuildSourceSet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// Takes a copy, so sorting leaves the caller's run order alone. An even count gives the upper of
// the two middle values, not their mean: of 4 values it returns v[2], the third smallest. No
// values give 0.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Build order, as the build job fills the set.
constexpr const char* kStepNames[7] = { "glass", "breath", "strings", "spectre", "choir", "choirB", "solo" };

struct Figures
{
    double rate = 0;
    // Indexed like kStepNames, so slot 0 is glass; both must follow the order in which the sources
    // are built.
    std::vector<double> stepSeconds[7]; // CPU seconds of each source, per run
    std::vector<double> totalSeconds;
    double megabytes = 0;
};

// Each run builds into a new set, so no run finds sources left by the one before.
Figures measure (double rate, int runs)
{
    Figures f;
    f.rate = rate;
    for (int run = 0; run < runs; ++run)
    {
        // Constructed before the clock is read, so its own set-up is not counted.
        nvl::SourceSet set (rate);
        int step = 0;
        const double start = nvl::threadCpuSeconds();
        double last = start;
        // Called back as sources are finished: each call charges the time since the previous one
        // to the next slot. With readings 0.0, 0.2 and 0.5, glass gets 0.2 and breath 0.3. step is
        // not checked, so there may be at most seven calls per build.
        nvl::gen::buildSourceSet (set, [&] {
            const double t = nvl::threadCpuSeconds();
            f.stepSeconds[step++].push_back (t - last);
            last = t;
            return false;
        });
        // Also covers work after the last callback, so it can exceed the sum of the steps.
        f.totalSeconds.push_back (nvl::threadCpuSeconds() - start);
        // Overwritten by each run, so the last one stands; these are decimal megabytes.
        f.megabytes = double (set.sampleBytes()) / 1e6;
    }
    return f;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<double> rates { 44100, 48000, 96000 };
    int runs = 3;
    bool json = false;
    for (int i = 1; i < argc; ++i)
    {
        if (! std::strcmp (argv[i], "--json"))
            json = true;
        else if (! std::strcmp (argv[i], "--runs") && i + 1 < argc)
            runs = std::max (1, std::atoi (argv[++i]));
        else if (! std::strcmp (argv[i], "--rates") && i + 1 < argc)
        {
            rates.clear();
            // strtok cuts the argument up in place and skips empty items, so "44100,,96000" gives
            // two rates.
            for (char* token = std::strtok (argv[++i], ","); token != nullptr; token = std::strtok (nullptr, ","))
                rates.push_back (std::atof (token));
        }
        else
        {
            // An option that lacks its value ends up here too.
            std::fprintf (stderr, "usage: nuvolarium-source-bench [--rates 44100,48000,96000] [--runs N] [--json]\n");
            return 2;
        }
    }

    std::vector<Figures> all;
    for (double rate : rates)
        all.push_back (measure (rate, runs));

    if (json)
    {
        std::printf ("[");
        for (size_t r = 0; r < all.size(); ++r)
        {
            const auto& f = all[r];
            std::printf ("%s{\"rate\": %.0f, \"runs\": %d, \"set_cpu_seconds\": %.4f, \"glass_ready_cpu_seconds\": %.4f, \"set_megabytes\": %.1f",
                         r ? ", " : "", f.rate, runs, median (f.totalSeconds), median (f.stepSeconds[0]), f.megabytes);
            for (int s = 0; s < 7; ++s)
                std::printf (", \"%s_cpu_seconds\": %.4f", kStepNames[s], median (f.stepSeconds[s]));
            std::printf ("}");
        }
        std::printf ("]\n");
        return 0;
    }

    std::printf ("grain source set build, CPU seconds of one core (median of %d)\n", runs);
    std::printf ("%8s %8s %8s", "rate", "set", "MB");
    for (auto* name : kStepNames)
        std::printf (" %8s", name);
    std::printf ("\n");
    for (const auto& f : all)
    {
        // Each column is a median of its own, so the sources need not add up to the set.
        std::printf ("%8.0f %8.3f %8.1f", f.rate, median (f.totalSeconds), f.megabytes);
        for (int s = 0; s < 7; ++s)
            std::printf (" %8.3f", median (f.stepSeconds[s]));
        std::printf ("\n");
    }
    std::printf ("glass is ready after its own column: it is built first.\n");
    return 0;
}
