#pragma once

// What a rendered sound is like, beyond its level: brightness, width, how much it moves while a
// chord is held, and how long it takes to die away once the keys are let go. The bank report
// compares programs by these figures.

#include <cstddef>
#include <memory>
#include <vector>

namespace nvl
{
struct SoundFigureValues
{
    double centroidHz;    // power-weighted mean frequency of the held sound
    double above4kDb;     // its energy above 4 kHz against the whole, in dB
    double width;         // side against mid, as an RMS ratio (0 mono, 1 as wide as it is deep, infinite with no mid)
    double movementDb;    // how far each band's level wanders, second by second, while held
    double tailSeconds;   // from the release until the output stays below -60 dBFS; -1: never in the render
    double silentSeconds; // from the release until the output is exact zero to the end; -1: never
};

class SoundFigures
{
public:
    // holdSeconds: when the keys are let go. The first settleSeconds of the hold are left out of
    // the movement, so an attack does not count as motion.
    SoundFigures (double rate, double holdSeconds, double settleSeconds = 4.0);
    ~SoundFigures();
    SoundFigures (const SoundFigures&) = delete;
    SoundFigures& operator= (const SoundFigures&) = delete;

    // A non-finite sample is counted elsewhere; here it counts as silence.
    void add (const float* left, const float* right, std::size_t frames);
    SoundFigureValues result() const;

private:
    void analyseFrame();
    void closeSecond();

    struct Fft;
    double rate;
    std::size_t holdFrames, settleFrames, position = 0;
    std::unique_ptr<Fft> fft;
    std::vector<float> frameLeft, frameRight;
    std::size_t frameFill = 0;
    double powerSum = 0.0, weightedHz = 0.0, powerAbove4k = 0.0, midSquares = 0.0, sideSquares = 0.0;
    std::vector<double> secondBands;            // this second's band energies, left then right
    std::vector<std::vector<double>> seconds;    // every finished second's, in dB
    std::size_t framesThisSecond = 0;
    std::size_t lastLoud = 0, lastNonZero = 0;   // frame positions just after the last such sample
};
} // namespace nvl
