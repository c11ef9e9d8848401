#pragma once

// The engine's insides, for tests that plant faults or compare state no event shows (voice
// filters, smoothers, the generator, the modulation phases). Nothing outside the tests reaches them.

#include "engine/Engine.h"

struct EngineInternals
{
    static std::array<nvl::Voice, nvl::kVoiceSlots>& voices (nvl::Engine& e) { return e.voices; }
    static nvl::Effects& effects (nvl::Engine& e) { return e.effects; }
    static nvl::Random& rng (nvl::Engine& e) { return e.rng; }
    static float vibratoPhase (const nvl::Engine& e) { return e.vibPhase; }
    static float filterLfoPhase (const nvl::Engine& e) { return e.filterLfoPhase; }
    // Controller 74 as the engine holds it, including "none has come".
    static void setBrightness (nvl::Engine& e, float amount, bool seen)
    {
        e.brightnessCC = amount;
        e.brightnessCCSeen = seen;
    }
};
