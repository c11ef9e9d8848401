// Rewrites the LV2 description the framework generates (dsp.ttl) so that hosts see what the
// plug-in really reads and starts with:
//   nvl-lv2-ttl path/to/Nuvolarium.lv2/dsp.ttl
// - Every parameter of the table is described anew: its range in raw units, the value a new
//   instance starts with as its default (program 0, with no user patch file), and for choices and
//   stepped rows one scale point per step whose value is the raw value the plug-in reads (the
//   framework writes index / (count - 1), which the plug-in would read as another option), and
//   its unit, so a host's own controls read "1800 Hz" rather than "1800".
// - The maker has no homepage or e-mail: the empty ones the framework writes are left out, as a
//   host would otherwise show the description's own path as the homepage.
// Running it again on its own output changes nothing. Exit status 1 when the file does not hold
// exactly one description of every parameter.

#include "engine/ParamText.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
juce::String number (float v)
{
    // The shortest text that reads back as the same float.
    char text[32];
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double)v);
        if (std::strtof (text, nullptr) == v)
            break;
    }
    return text;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String scalePoint (const juce::String& label, float value)
{
    return "[\n\t\trdfs:label " + quoted (label) + " ;\n\t\trdf:value " + number (value) + " ;\n\t]";
}

// The unit a host shows beside the value, from the units vocabulary. The rows shown in percent
// hold a fraction of one, which the vocabulary calls a coefficient (1 = 100 %).
juce::String unitOf (const nvl::ParamDef& row)
{
    const juce::String unit (row.unit);
    if (row.isChoice)
        return {};
    if (unit == "Hz")
        return "units:hz";
    if (unit == "s")
        return "units:s";
    if (unit == "ms")
        return "units:ms";
    if (unit == "dB")
        return "units:db";
    if (unit == "st")
        return "units:semitone12TET";
    if (unit == "ct")
        return "units:cent";
    if (unit == "oct")
        return "units:oct";
    if (unit == "%" || unit == "bi" || unit == "x")
        return "units:coef";
    if (unit == "/s")
        return "[\n\t\ta units:Unit ;\n\t\trdfs:label \"per second\" ;\n\t\tunits:symbol \"/s\" ;\n\t\tunits:render \"%f /s\" ;\n\t]";
    return {};
}

juce::String describe (const nvl::ParamDef& row, float startValue)
{
    juce::String ttl;
    ttl << "plug:" << row.id << "\n"
        << "\ta lv2:Parameter ;\n"
        << "\trdfs:label " << quoted (juce::String::fromUTF8 (row.name)) << " ;\n"
        << "\trdfs:range atom:Float ;\n"
        << "\tlv2:default " << number (startValue) << " ;\n"
        << "\tlv2:minimum " << number (row.min) << " ;\n"
        << "\tlv2:maximum " << number (row.max);
    if (const auto unit = unitOf (row); unit.isNotEmpty())
        ttl << " ;\n\tunits:unit " << unit;
    if (row.isLog)
        ttl << " ;\n\tlv2:portProperty pprop:logarithmic";
    if (row.step > 0.0f)
    {
        ttl << " ;\n\tlv2:portProperty lv2:integer" << (row.isChoice ? " , lv2:enumeration" : "");
        juce::StringArray points;
        const auto labels = juce::StringArray::fromTokens (row.options, "|", "");
        const int count = juce::roundToInt ((row.max - row.min) / row.step) + 1;
        for (int i = 0; i < count; ++i)
        {
            const float value = row.min + (float)i * row.step;
            points.add (scalePoint (row.isChoice ? labels[i].fromFirstOccurrenceOf ("=", false, false)
                                                 : nvl::valueToText (row, value),
                                    value));
        }
        ttl << " ;\n\tlv2:scalePoint " << points.joinIntoString (", ");
    }
    return ttl + " .";
}

// The raw value of every parameter in a fresh instance that finds no user patches.
nvl::Snap startValues ()
{
    juce::ScopedJuceInitialiser_GUI juce; // the processor's timer and worker
    const auto folder = juce::File::createTempFile ("nvl-lv2-ttl");
    nvl::Snap values{};
    {
        NvlProcessor processor (folder);
        for (size_t i = 0; i < values.size (); ++i)
            values[i] = processor.parameterValue (i);
    }
    folder.deleteRecursively ();
    return values;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: nvl-lv2-ttl path/to/dsp.ttl\n");
        return 2;
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory ().getChildFile (argv[1]));
    const auto text = file.loadFileAsString ();
    if (text.isEmpty ())
    {
        std::fprintf (stderr, "nvl-lv2-ttl: cannot read %s\n", argv[1]);
        return 1;
    }

    const auto values = startValues ();
    std::array<int, nvl::kNumParams> described{};
    // The framework separates statements with a blank line; everything else is kept as it stands.
    juce::StringArray statements;
    for (int start = 0;;)
    {
        const int end = text.indexOf (start, "\n\n");
        statements.add (text.substring (start, end < 0 ? text.length () : end));
        if (end < 0)
            break;
        start = end + 2;
    }
    for (auto& statement : statements)
    {
        const auto subject = statement.upToFirstOccurrenceOf ("\n", false, false).trim ();
        const int row = subject.startsWith ("plug:") ? nvl::indexOf (subject.substring (5).toRawUTF8 ()) : -1;
        if (row >= 0 && statement.contains ("a lv2:Parameter"))
        {
            ++described[(size_t)row];
            statement = describe (nvl::PARAMS[row], values[(size_t)row]);
        }
        else
        {
            statement = statement.replace ("\t\tfoaf:homepage <> ;\n", "").replace ("\t\tfoaf:mbox <> ;\n", "");
        }
    }

    for (int i = 0; i < nvl::kNumParams; ++i)
        if (described[(size_t)i] != 1)
        {
            std::fprintf (stderr, "nvl-lv2-ttl: %s is described %d times in %s\n", nvl::PARAMS[i].id,
                          described[(size_t)i], argv[1]);
            return 1;
        }
    if (!file.replaceWithText (statements.joinIntoString ("\n\n"), false, false, "\n"))
    {
        std::fprintf (stderr, "nvl-lv2-ttl: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
