// Any bytes as a plug-in state block: the reader either refuses them or returns a state with a
// program in 0..99, parameter entries each with a plain ASCII id and a finite value, and
// learnt controllers numbered 0..127 with plain ASCII ids. Whatever it returns, the writer
// writes a block the reader takes back unchanged.
#include "plugin/PluginState.h"

#include <cmath>
#include <cstdlib>

namespace
{
bool isPlainAscii (const std::string& text)
{
    for (const char c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return ! text.empty();
}

bool sameState (const nvl::PluginState& a, const nvl::PluginState& b)
{
    if (a.program != b.program || a.parameters.size() != b.parameters.size() || a.midi.has_value() != b.midi.has_value()
        || a.tuning.has_value() != b.tuning.has_value())
        return false;
    for (size_t i = 0; i < a.parameters.size(); ++i)
        if (a.parameters[i].id != b.parameters[i].id || a.parameters[i].value != b.parameters[i].value)
            return false;
    if (a.midi && (a.midi->mpe != b.midi->mpe || a.midi->programChange != b.midi->programChange || a.midi->learnt != b.midi->learnt))
        return false;
    // A tuning's empty mapping and name are not written, and the scale is always there.
    return ! a.tuning || (a.tuning->scl == b.tuning->scl && a.tuning->kbm == b.tuning->kbm && a.tuning->name == b.tuning->name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto state = nvl::readState (data, (int) size);
    if (! state.has_value())
        return 0;
    if (state->program < 0 || state->program > 99)
        std::abort();
    for (const auto& parameter : state->parameters)
        if (! isPlainAscii (parameter.id) || ! std::isfinite ((float) juce::String (parameter.value).getDoubleValue()))
            std::abort();
    if (state->midi)
        for (const auto& [cc, id] : state->midi->learnt)
            if (cc < 0 || cc > 127 || ! isPlainAscii (id))
                std::abort();

    juce::MemoryBlock block;
    nvl::writeState (*state, block);
    const auto again = nvl::readState (block.getData(), (int) block.getSize());
    if (! again.has_value() || ! sameState (*state, *again))
        std::abort();
    return 0;
}
