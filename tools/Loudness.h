#pragma once

// Integrated loudness and true peak of a stereo signal, measured by libebur128.

#include <cstddef>
#include <memory>
#include <vector>

namespace nvl
{
struct Loudness
{
    double lufs;         // integrated, gated; -inf for silence
    double truePeakDbtp; // the larger channel's; -inf for silence
};

class LoudnessMeter
{
public:
    explicit LoudnessMeter (double rate);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // A non-finite sample is counted elsewhere; here it meters as silence.
    void add (const float* left, const float* right, std::size_t frames);
    Loudness result() const;

private:
    struct State;
    std::unique_ptr<State> state; // libebur128's, kept out of this header
    std::vector<float> interleaved;
};
} // namespace nvl
