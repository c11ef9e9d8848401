#pragma once

// Learnt MIDI controllers: which controller number moves which parameter. One controller
// moves one parameter and a parameter follows one controller. Message thread only; the
// audio thread never reads it (it hands every controller over, see NvlProcessor).

#include "engine/Params.h"

#include <array>
#include <utility>
#include <vector>

namespace nvl
{
class MidiLearn
{
public:
    // Modulation wheel, sustain, brightness, all sound off, reset all controllers and all
    // notes off: their roles are fixed.
    static constexpr std::array<int, 6> kFixedControllers { 1, 64, 74, 120, 121, 123 };

    static bool isLearnable (int controller) noexcept
    {
        if (controller < 0 || controller > 127)
            return false;
        for (const int fixed : kFixedControllers)
            if (controller == fixed)
                return false;
        return true;
    }

    MidiLearn() { byController.fill (-1); }

    // False, changing nothing, for a fixed controller or an unknown parameter.
    bool assign (int controller, int parameter) noexcept
    {
        if (! isLearnable (controller) || parameter < 0 || parameter >= kNumParams)
            return false;
        forget (parameter);
        byController[(size_t) controller] = parameter;
        return true;
    }

    void forget (int parameter) noexcept
    {
        for (auto& entry : byController)
            if (entry == parameter)
                entry = -1;
    }

    void clear() noexcept { byController.fill (-1); }

    int parameterFor (int controller) const noexcept
    {
        return controller >= 0 && controller <= 127 ? byController[(size_t) controller] : -1;
    }

    // (controller, parameter) pairs in controller order.
    std::vector<std::pair<int, int>> entries() const
    {
        std::vector<std::pair<int, int>> list;
        for (int controller = 0; controller < 128; ++controller)
            if (byController[(size_t) controller] >= 0)
                list.emplace_back (controller, byController[(size_t) controller]);
        return list;
    }

    bool operator== (const MidiLearn& other) const noexcept { return byController == other.byController; }

private:
    std::array<int, 128> byController {};
};
} // namespace nvl
