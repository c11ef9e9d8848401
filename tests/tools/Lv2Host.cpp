// A small LV2 host on lilv, for the host checks (LV2_PATH must hold the bundle's folder):
//   nvl-lv2-host points URI PARAM          the scale points a host offers: "LABEL<TAB>VALUE" lines
//   nvl-lv2-host save URI DIR [PARAM=VALUE...]
//       instantiates the plug-in, sets the parameters as a host does (patch:Set), runs a few
//       blocks and saves the plug-in's state the way lilv hosts do (DIR/state.ttl)
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// The rate and block size given to the plug-in both as options and as the values it is really run
// with; the two must agree.
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kAtomBytes = 64 * 1024;

// The URI-to-number table that the plug-in, the forge and lilv share. A URI's number is its index
// in names, so the two containers grow together. Slot 0 is taken up front because LV2 reserves
// URID 0 for "no URID"; the first URI mapped gets 1.
std::map<std::string, LV2_URID> uris;
std::vector<std::string> names{""};

LV2_URID map (LV2_URID_Map_Handle, const char* uri)
{
    // emplace leaves an existing entry alone, so a URI mapped twice keeps its first number. The
    // number offered is the size of names before the push, which is the index the new string lands
    // on.
    const auto [it, added] = uris.emplace (uri, (LV2_URID)names.size ());
    if (added)
        names.push_back (uri);
    return it->second;
}

const char* unmap (LV2_URID_Unmap_Handle, LV2_URID urid)
{
    return urid < names.size () ? names[urid].c_str () : nullptr;
}

// Looks the plug-in up among those the world has loaded. The result belongs to the world, so it is
// not freed here and is valid only until lilv_world_free.
const LilvPlugin* findPlugin (LilvWorld* world, const char* uri)
{
    LilvNode* node = lilv_new_uri (world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    if (plugin == nullptr)
        std::fprintf (stderr, "nvl-lv2-host: no plug-in %s on LV2_PATH\n", uri);
    else
        lilv_world_load_resource (world, lilv_plugin_get_uri (plugin)); // its description, beyond the manifest
    return plugin;
}

// Queries the plug-in's RDF data without instantiating it. A parameter's subject is the plug-in
// URI, a colon and the name: "urn:x" and "mode" give "urn:x:mode". Returns 1 when the plug-in is
// unknown or the parameter has no scale points.
int points (LilvWorld* world, const char* pluginUri, const char* param)
{
    if (findPlugin (world, pluginUri) == nullptr)
        return 1;
    LilvNode* subject = lilv_new_uri (world, (std::string (pluginUri) + ":" + param).c_str ());
    LilvNode* scalePoint = lilv_new_uri (world, LV2_CORE__scalePoint);
    LilvNode* label = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* value = lilv_new_uri (world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    // The null object is a wildcard: this gathers every node the parameter links to as a scale
    // point. The label and value hang off those nodes and need a lookup each.
    LilvNodes* found = lilv_world_find_nodes (world, subject, scalePoint, nullptr);
    LILV_FOREACH (nodes, i, found)
    {
        // Borrowed from found, so it is not freed; l and v are the caller's own and are.
        const LilvNode* point = lilv_nodes_get (found, i);
        LilvNode* l = lilv_world_get (world, point, label, nullptr);
        LilvNode* v = lilv_world_get (world, point, value, nullptr);
        if (l != nullptr && v != nullptr)
            std::printf ("%s\t%g\n", lilv_node_as_string (l), (double)lilv_node_as_float (v));
        lilv_node_free (l);
        lilv_node_free (v);
    }
    const int count = (int)lilv_nodes_size (found);
    lilv_nodes_free (found);
    for (auto* n : {subject, scalePoint, label, value})
        lilv_node_free (n);
    return count > 0 ? 0 : 1;
}

// Order matters here: instantiate, connect the ports, activate, run, take the state, then
// deactivate and free. The features and options point at locals of this function, which outlive
// the instance.
int save (LilvWorld* world, const char* pluginUri, const char* dir, int numSettings, char** settings)
{
    const LilvPlugin* plugin = findPlugin (world, pluginUri);
    if (plugin == nullptr)
        return 1;

    LV2_URID_Map mapFeature{nullptr, map};
    LV2_URID_Unmap unmapFeature{nullptr, unmap};
    const int32_t block = kBlock, atomBytes = kAtomBytes;
    const float rate = (float)kRate;
    const LV2_URID atomInt = map (nullptr, LV2_ATOM__Int), atomFloat = map (nullptr, LV2_ATOM__Float);
    // Minimum and maximum block length are both 512, which holds because each run below is exactly
    // kBlock frames. The all-zero entry ends the array.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &block},
        {LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &block},
        {LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &atomBytes},
        {LV2_OPTIONS_INSTANCE, 0, map (nullptr, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float),
         atomFloat, &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature mapF{LV2_URID__map, &mapFeature}, unmapF{LV2_URID__unmap, &unmapFeature},
        optionsF{LV2_OPTIONS__options, (void*)options}, boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // LV2 takes features as a null-terminated array of pointers.
    const LV2_Feature* features[] = {&mapF, &unmapF, &optionsF, &boundedF, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate (plugin, kRate, features);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "nvl-lv2-host: cannot instantiate %s\n", pluginUri);
        return 1;
    }

    // Ports: audio into scratch buffers, control inputs at their defaults, atom ports as sequences.
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    // These are sized once, before any port is connected, because the plug-in keeps the raw
    // addresses; resizing them later would leave it with dangling pointers.
    std::vector<std::vector<float>> audio (numPorts);
    std::vector<float> controls (numPorts, 0.0f);
    std::vector<std::vector<uint8_t>> atoms (numPorts);
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    std::vector<float> defaults (numPorts, 0.0f);
    // Ports without a default come back as NaN, which the control branch below turns into 0.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data ());
    // UINT32_MAX stands for "no atom input found"; the settings are then not sent.
    uint32_t atomInput = UINT32_MAX;
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            audio[p].assign (kBlock, 0.0f);
            lilv_instance_connect_port (instance, p, audio[p].data ());
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            atoms[p].assign (kAtomBytes, 0);
            lilv_instance_connect_port (instance, p, atoms[p].data ());
            if (lilv_port_is_a (plugin, port, inputClass))
                atomInput = p;
        }
    }
    for (auto* n : {audioClass, controlClass, atomClass, inputClass})
        lilv_node_free (n);

    const LV2_URID sequence = map (nullptr, LV2_ATOM__Sequence), chunk = map (nullptr, LV2_ATOM__Chunk);
    // Run before the first block and again after each one. The plug-in overwrites the header of an
    // output with what it wrote, so the capacity has to be restored, and an input not emptied
    // would deliver the same settings again.
    auto prepareAtoms = [&]
    {
        for (uint32_t p = 0; p < numPorts; ++p)
            if (!atoms[p].empty ())
            {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atoms[p].data ());
                // Inputs start empty; outputs announce their room, as the atom port rules ask.
                seq->atom.type = p == atomInput ? sequence : chunk;
                // An atom's size leaves out its own 8-byte header: an empty sequence counts just
                // its body, and an output offers 65536 - 8 = 65528 bytes.
                seq->atom.size = p == atomInput ? sizeof (LV2_Atom_Sequence_Body) : kAtomBytes - sizeof (LV2_Atom);
                seq->body.unit = 0;
                seq->body.pad = 0;
            }
    };

    lilv_instance_activate (instance);
    prepareAtoms ();
    if (atomInput != UINT32_MAX)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeature);
        // The forge writes over the empty sequence prepareAtoms left, and adds each atom's size to
        // the enclosing frames as it goes.
        lv2_atom_forge_set_buffer (&forge, atoms[atomInput].data (), kAtomBytes);
        LV2_Atom_Forge_Frame seqFrame;
        lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
        for (int i = 0; i < numSettings; ++i)
        {
            // "gain=0.5" splits at index 4: the property is the URI plus ":gain", and the number
            // is read from index 5. An argument without "=" is skipped.
            const std::string setting = settings[i];
            const auto equals = setting.find ('=');
            if (equals == std::string::npos)
                continue;
            const std::string property = std::string (pluginUri) + ":" + setting.substr (0, equals);
            // Every event in a sequence starts with its time stamp; 0 puts all settings on the
            // first frame of the first block.
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_object (&forge, &objectFrame, 0, map (nullptr, LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map (nullptr, LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map (nullptr, property.c_str ()));
            lv2_atom_forge_key (&forge, map (nullptr, LV2_PATCH__value));
            lv2_atom_forge_float (&forge, std::strtof (setting.c_str () + equals + 1, nullptr));
            // Closes this object before the next event; left open, it would count the following
            // events as part of itself.
            lv2_atom_forge_pop (&forge, &objectFrame);
        }
        lv2_atom_forge_pop (&forge, &seqFrame);
    }
    // The first run delivers the settings; the other 19 have empty input. In all 20 * 512 = 10240
    // frames, about 0.21 s at 48 kHz.
    for (int i = 0; i < 20; ++i)
    {
        lilv_instance_run (instance, kBlock);
        prepareAtoms ();
    }

    // With no callback for port values, control port values stay out of the state; it holds what
    // the plug-in's own save function stores.
    LilvState* state =
        lilv_state_new_from_instance (plugin, instance, &mapFeature, nullptr, nullptr, nullptr, dir, nullptr, nullptr,
                                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    // The || stops at a null state, so lilv_state_save is not called with one; otherwise its
    // non-zero result marks the failure.
    const int failed =
        state == nullptr || lilv_state_save (world, &mapFeature, &unmapFeature, state, nullptr, dir, "state.ttl");
    if (failed)
        std::fprintf (stderr, "nvl-lv2-host: cannot save the state to %s\n", dir);
    lilv_state_free (state);
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    return failed ? 1 : 0;
}
} // namespace

// Exit status is 0 for success, 1 for a failed command and 2 for wrong usage. Whatever follows the
// fourth argument goes to save as its settings, possibly none.
int main (int argc, char** argv)
{
    if (argc < 4 || (std::strcmp (argv[1], "points") != 0 && std::strcmp (argv[1], "save") != 0))
    {
        std::fprintf (stderr, "usage: nvl-lv2-host points URI PARAM | save URI DIR [PARAM=VALUE...]\n");
        return 2;
    }
    LilvWorld* world = lilv_world_new ();
    lilv_world_load_all (world);
    const int status = std::strcmp (argv[1], "points") == 0 ? points (world, argv[2], argv[3])
                                                            : save (world, argv[2], argv[3], argc - 4, argv + 4);
    lilv_world_free (world);
    return status;
}
