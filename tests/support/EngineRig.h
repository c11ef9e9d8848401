#pragma once

// The engine on its own, as the engine tests drive it: prepared for blocks of up to 512
// samples, one snapshot of the parameters, and a stereo pair the blocks are written into.

#include "engine/Engine.h"

#include <algorithm>
#include <memory>
#include <vector>

struct EngineRig
{
    static constexpr int kMaxCall = 4096;

    std::unique_ptr<nvl::Engine> engine = std::make_unique<nvl::Engine>();
    nvl::Snap snap = nvl::defaultSnap();
    std::vector<float> left = std::vector<float> (kMaxCall), right = std::vector<float> (kMaxCall);

    void prepare (double sampleRate = 48000.0, int maxBlock = 512) { engine->prepare (sampleRate, maxBlock); }

    // One process call of n samples (at most kMaxCall) into left and right.
    void block (int n) { engine->process (left.data(), right.data(), n, snap); }

    // Calls of up to kMaxCall samples; left and right keep the last call's output.
    void render (int samples)
    {
        for (; samples > 0; samples -= kMaxCall)
            block (std::min (samples, kMaxCall));
    }

    // The newest active voice playing the note, or none.
    const nvl::Voice* voiceFor (int note) const
    {
        const nvl::Voice* found = nullptr;
        for (const auto& v : engine->voiceSlots())
            if (v.active && v.note == note && (found == nullptr || v.serial > found->serial))
                found = &v;
        return found;
    }

    int activeSlots() const
    {
        return (int) std::count_if (engine->voiceSlots().begin(), engine->voiceSlots().end(), [] (const nvl::Voice& v) { return v.active; });
    }

    float peak() const
    {
        float p = 0.0f;
        for (const auto* channel : { &left, &right })
            for (const float x : *channel)
                p = std::max (p, std::abs (x));
        return p;
    }
};
