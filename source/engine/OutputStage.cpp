#include "OutputStage.h"

#include "Finite.h"

#include <algorithm>

namespace nvl
{
void OutputStage::prepare (double sampleRate, int maxBlock)
{
    compGainDb = 0.0f;
    makeupGain = 2.089301f;
    attackCoef = float (std::exp (-1.0 / (0.02 * sampleRate)));
    releaseCoef = float (std::exp (-1.0 / (0.4 * sampleRate)));

    using OS = juce::dsp::Oversampling<float>;
    oversampler = std::make_unique<OS> (2);
    oversampler->addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    oversampler->initProcessing ((size_t) maxBlock);
    oversampler->reset();
}

int OutputStage::latencySamples() const noexcept
{
    return oversampler != nullptr ? int (oversampler->getLatencyInSamples()) : 0;
}

int OutputStage::clip (float* left, float* right, int n) noexcept
{
    if (oversampler == nullptr || n <= 0)
        return 0;
    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    auto up = oversampler->processSamplesUp (block);
    for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
    {
        auto* samples = up.getChannelPointer (ch);
        for (size_t i = 0; i < up.getNumSamples(); ++i)
            samples[i] = clipSample (samples[i]);
    }
    oversampler->processSamplesDown (block);

    const int bad = countNonFinite (left, n) + countNonFinite (right, n);
    if (bad > 0)
    {
        oversampler->reset();
        compGainDb = 0.0f;
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);
    }
    return bad;
}
} // namespace nvl
