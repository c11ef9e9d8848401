/*
 * Turns scale and mapping texts into a key table for the engine and keeps the loaded tuning beside
 * the summary shown of it. loadScale, loadMap and restore all go through apply, which loads the
 * texts before taking the lock and replaces the tuning only on success.
 */
#include "TuningState.h"

namespace nvl
{
juce::String TuningState::apply (const std::string& scl, const std::string& kbm, const juce::String& name)
{
    auto loaded = loadTuning (scl, kbm, name);
    const std::lock_guard<std::mutex> lock (mutex);
    // Counted before the outcome is known, so a refused file moves the number too.
    ++shown.changes;
    if (! loaded.value)
    {
        shown.error = loaded.error;
        return loaded.error;
    }
    engine.offerKeyTable (std::make_unique<KeyTable> (loaded.value->table));
    shown.tuned = true;
    shown.name = loaded.value->name;
    shown.description = loaded.value->scale.description;
    shown.hasMap = loaded.value->map.has_value();
    shown.error = {};
    // Moved last, since the lines above still read from it.
    tuning = std::move (loaded.value);
    return {};
}

juce::String TuningState::loadScale (const std::string& text, const juce::String& name)
{
    // The lock ends with the inner block because apply takes the same non-recursive mutex.
    std::string kbm;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (tuning)
            kbm = tuning->kbmText;
    }
    return apply (text, kbm, name);
}

juce::String TuningState::loadMap (const std::string& text)
{
    std::string scl = kTwelveToneScale;
    juce::String name = "12-TET";
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (tuning)
        {
            scl = tuning->sclText;
            name = tuning->name;
        }
    }
    return apply (scl, text, name);
}

void TuningState::reset()
{
    const std::lock_guard<std::mutex> lock (mutex);
    engine.offerKeyTable (std::make_unique<KeyTable> (KeyTable::equalTempered()));
    tuning.reset();
    // The count carries on: after 4 changes a reset gives 5.
    shown = { false, {}, {}, false, {}, shown.changes + 1 };
}

TuningSummary TuningState::summary() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return shown;
}

std::optional<PluginState::Tuning> TuningState::state() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! tuning)
        return std::nullopt;
    return PluginState::Tuning { tuning->sclText, tuning->kbmText, tuning->name.toStdString() };
}

void TuningState::restore (const std::optional<PluginState::Tuning>& files)
{
    // An empty message means success; otherwise reset also clears the error apply recorded.
    if (files.has_value()
        && apply (files->scl, files->kbm, juce::String::fromUTF8 (files->name.data(), (int) files->name.size())).isEmpty())
        return;
    reset();
}
} // namespace nvl
