// The built LV2 bundle as an LV2 host reads it through lilv: every parameter's range, default and
// scale points are the raw values the plug-in reads, and the maker's metadata holds nothing empty.
#include "engine/ParamText.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <map>
#include <string>

namespace
{
// Each parameter's URI is this one, a colon and the row's id, so cutoff becomes
// urn:quenlor:nuvolarium:cutoff. If the bundle describes the plug-in under another URI, the lookup
// gives null and the tests stop at their first assertion.
constexpr const char* kPluginUri = "urn:quenlor:nuvolarium";

// Owns one lilv node and frees it at the end of the scope. Copying is deleted because two owners
// would free the same node twice. The pointer may be null, which is how lilv reports a missing
// value, so check it before reading.
struct Node
{
    explicit Node (LilvNode* n) : node (n) {}
    ~Node () { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    LilvNode* node;
};

// The bundle is parsed once and shared by the tests of this suite, which only query it. Nodes made
// in a test are freed when that test returns, so none outlives the world they came from.
class Lv2Bundle : public ::testing::Test
{
protected:
    // The order matters: the plug-in can be looked up only after its bundle is loaded, and its
    // URI, needed for the last step, comes from the lookup.
    static void SetUpTestSuite ()
    {
        world = lilv_world_new ();
        Node bundle (lilv_new_file_uri (world, nullptr, NVL_LV2_BUNDLE));
        // Loads just the built bundle instead of searching the LV2 path, so an installed copy of
        // the plug-in cannot answer in its place.
        lilv_world_load_bundle (world, bundle.node);
        Node uri (lilv_new_uri (world, kPluginUri));
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.node);
        // The helpers below query the world directly for parameter URIs, which does not make lilv
        // read the plug-in's data files as its own plug-in getters do. They have to be loaded
        // here, or those queries would find nothing.
        if (plugin != nullptr)
            lilv_world_load_resource (world, lilv_plugin_get_uri (plugin)); // its description, beyond the manifest
    }

    // The plug-in belongs to the world and goes with it, so it has no release of its own.
    static void TearDownTestSuite () { lilv_world_free (world); }

    // Returns a new node that the caller must free, so wrap it in a Node.
    static LilvNode* uri (const char* text) { return lilv_new_uri (world, text); }

    // The one float a parameter's statement gives for a predicate; NaN when it gives none.
    static float number (const LilvNode* subject, const char* predicate)
    {
        Node p (uri (predicate));
        Node value (lilv_world_get (world, subject, p.node, nullptr));
        // A value written without a decimal point is an integer to lilv, so 4 and 4.0 need
        // separate branches to read alike. NaN compares equal to nothing, so a missing value fails
        // a comparison instead of passing for 0.
        return value.node != nullptr && lilv_node_is_float (value.node) ? lilv_node_as_float (value.node)
               : value.node != nullptr && lilv_node_is_int (value.node) ? (float)lilv_node_as_int (value.node)
                                                                        : NAN;
    }

    // Scale points by value, with their labels.
    static std::map<float, std::string> scalePoints (const LilvNode* subject)
    {
        std::map<float, std::string> points;
        // A scale point is a node of its own that carries a label and a value, so it takes one
        // query to find the points and two more for each. The map makes their order in the
        // description irrelevant.
        Node scalePoint (uri (LV2_CORE_PREFIX "scalePoint"));
        Node label (uri ("http://www.w3.org/2000/01/rdf-schema#label"));
        LilvNodes* found = lilv_world_find_nodes (world, subject, scalePoint.node, nullptr);
        LILV_FOREACH (nodes, i, found)
        {
            // Borrowed from the collection, so it is not wrapped in a Node: freeing the collection
            // releases it. The label is copied into a std::string before that happens.
            const LilvNode* point = lilv_nodes_get (found, i);
            Node text (lilv_world_get (world, point, label.node, nullptr));
            points[number (point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value")] =
                text.node != nullptr ? lilv_node_as_string (text.node) : "";
        }
        lilv_nodes_free (found);
        return points;
    }

    // True only when exactly this statement is present. The object is taken as a URI, so this
    // cannot look for text or numbers.
    static bool has (const LilvNode* subject, const char* predicate, const char* object)
    {
        Node p (uri (predicate)), o (uri (object));
        return lilv_world_ask (world, subject, p.node, o.node);
    }

    static inline LilvWorld* world = nullptr;
    static inline const LilvPlugin* plugin = nullptr;
};

// The raw values a new instance holds before any host touches it, read from the processor itself.
nvl::Snap startValues ()
{
    // Declared first so that it is destroyed last: the processor needs JUCE running for its whole
    // life.
    juce::ScopedJuceInitialiser_GUI juce;
    // A fresh path, so settings kept by another instance cannot alter the start values.
    const auto folder = juce::File::createTempFile ("nvl-lv2-test");
    NvlProcessor processor (folder);
    nvl::Snap values{};
    for (size_t i = 0; i < values.size (); ++i)
        values[i] = processor.parameterValue (i);
    return values;
}
} // namespace

// The range comes from the parameter table but the default from a live processor, because a new
// instance starts with program 0 loaded over the table's defaults.
TEST_F (Lv2Bundle, EveryParameterHasTheRowsRangeAndTheValueANewInstanceStartsWith)
{
    ASSERT_NE (plugin, nullptr) << "no " << kPluginUri << " in " << NVL_LV2_BUNDLE;
    EXPECT_TRUE (lilv_plugin_verify (plugin));
    const auto start = startValues ();
    for (int i = 0; i < nvl::kNumParams; ++i)
    {
        const auto& row = nvl::PARAMS[i];
        const auto id = std::string (kPluginUri) + ":" + row.id;
        Node param (uri (id.c_str ()));
        // An LV2 host finds a plug-in's parameters through patch:writable, so a parameter
        // described but not listed there would stay hidden.
        EXPECT_TRUE (has (lilv_plugin_get_uri (plugin), LV2_PATCH__writable, id.c_str ())) << row.id;
        EXPECT_TRUE (has (param.node, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", LV2_CORE_PREFIX "Parameter"))
            << row.id;
        EXPECT_FLOAT_EQ (number (param.node, LV2_CORE__minimum), row.min) << row.id;
        EXPECT_FLOAT_EQ (number (param.node, LV2_CORE__maximum), row.max) << row.id;
        EXPECT_FLOAT_EQ (number (param.node, LV2_CORE__default), start[(size_t)i]) << row.id;
        // Comparing the two truths checks both directions: a stepped row must be marked integer,
        // and a continuous one, with step 0, must not be.
        EXPECT_EQ (has (param.node, LV2_CORE__portProperty, LV2_CORE__integer), row.step > 0.0f) << row.id;
        EXPECT_EQ (has (param.node, LV2_CORE__portProperty, LV2_CORE__enumeration), row.isChoice) << row.id;
    }
    // Program 0 is not the table's defaults, so a description with those would fail above.
    EXPECT_NE (start[nvl::P::aS], nvl::PARAMS[nvl::P::aS].def);
}

// Whole maps are compared, so a missing point, an extra one and a wrong label each fail. A
// continuous row expects an empty map.
TEST_F (Lv2Bundle, ChoiceAndSteppedParametersOfferEveryStepAtTheRawValueThePlugInReads)
{
    ASSERT_NE (plugin, nullptr);
    for (const auto& row : nvl::PARAMS)
    {
        Node param (uri ((std::string (kPluginUri) + ":" + row.id).c_str ()));
        std::map<float, std::string> expected;
        if (row.step > 0.0f)
        {
            // The options are separated by bars, and the label is what follows the first equals
            // sign, so a token ending in =Saw gives Saw. Tokens are picked by step number and must
            // therefore stand in step order.
            const auto labels = juce::StringArray::fromTokens (row.options, "|", "");
            // Both ends count: a range of 0 to 3 in steps of 1 gives four points. Multiplying the
            // step avoids the rounding error that repeated adding would pile up, which matters
            // because map keys are compared exactly.
            for (int step = 0; row.min + (float)step * row.step <= row.max; ++step)
            {
                const float value = row.min + (float)step * row.step;
                expected[value] = (row.isChoice ? labels[step].fromFirstOccurrenceOf ("=", false, false)
                                                : nvl::valueToText (row, value))
                                      .toStdString ();
            }
        }
        EXPECT_EQ (scalePoints (param.node), expected) << row.id;
    }
    // The labels a musician picks from, spelled out once for the wave choice.
    Node wave (uri ("urn:quenlor:nuvolarium:oscAWave"));
    // Written out by hand, so a mistake shared by the table and the description still shows.
    const std::map<float, std::string> waves{{0.0f, "Saw"}, {1.0f, "Square"}, {2.0f, "Triangle"}, {3.0f, "Sine"}};
    EXPECT_EQ (scalePoints (wave.node), waves);
}

// lilv gives null for a statement that is absent, whereas an empty text would come back as a node.
// The email and homepage must therefore be left out altogether.
TEST_F (Lv2Bundle, TheMakerHasANameAndNoEmptyHomepageOrEmail)
{
    ASSERT_NE (plugin, nullptr);
    Node name (lilv_plugin_get_author_name (plugin));
    Node email (lilv_plugin_get_author_email (plugin));
    Node homepage (lilv_plugin_get_author_homepage (plugin));
    ASSERT_NE (name.node, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name.node), "Quenlor");
    // The message is evaluated only on failure, when the node is not null.
    EXPECT_EQ (email.node, nullptr) << lilv_node_as_string (email.node);
    EXPECT_EQ (homepage.node, nullptr) << lilv_node_as_string (homepage.node);
}

TEST_F (Lv2Bundle, ParametersCarryTheirUnitsSoHostsShowThem)
{
    const char* unitsPrefix = "http://lv2plug.in/ns/extensions/units#";
    struct Case
    {
        const char* id;
        const char* unit; // in the units vocabulary; nullptr for none
    };
    // Covers each kind of unit once or twice, plus two parameters that must have no unit statement
    // at all.
    const Case cases[] = {
        { "cutoff", "hz" },    { "gSize", "ms" },  { "rSize", "s" },      { "reso", "db" },
        { "oscBSemi", "semitone12TET" }, { "oscBFine", "cent" }, { "oscAOct", "oct" },
        { "volume", "coef" }, { "ringRatio", "coef" }, { "gSrc", nullptr }, { "unison", nullptr },
    };
    Node unitPredicate (uri ((std::string (unitsPrefix) + "unit").c_str ()));
    for (const auto& c : cases)
    {
        const auto id = std::string (kPluginUri) + ":" + c.id;
        Node param (uri (id.c_str ()));
        Node unit (lilv_world_get (world, param.node, unitPredicate.node, nullptr));
        if (c.unit == nullptr)
            EXPECT_EQ (unit.node, nullptr) << c.id;
        else
            EXPECT_TRUE (unit.node != nullptr && std::string (lilv_node_as_string (unit.node)) == unitsPrefix + std::string (c.unit))
                << c.id << ": " << (unit.node != nullptr ? lilv_node_as_string (unit.node) : "no unit");
    }
    // A rate with no unit of the vocabulary names its own symbol.
    Node density (uri ((std::string (kPluginUri) + ":gDens").c_str ()));
    // Here the unit is a node described in the bundle itself, so its symbol takes a second query,
    // from parameter to unit to symbol.
    Node unit (lilv_world_get (world, density.node, unitPredicate.node, nullptr));
    ASSERT_NE (unit.node, nullptr);
    Node symbolPredicate (uri ((std::string (unitsPrefix) + "symbol").c_str ()));
    Node symbol (lilv_world_get (world, unit.node, symbolPredicate.node, nullptr));
    ASSERT_NE (symbol.node, nullptr);
    EXPECT_STREQ (lilv_node_as_string (symbol.node), "/s");
}

// The manual lists each control as "(`id`: range; default VALUE)": VALUE, read as a host reads
// typed text, is what a new instance starts with (to the manual's rounding).
TEST (Manual, EveryDefaultIsWhatANewInstanceStartsWith)
{
    const auto manual = juce::File (NVL_MANUAL).loadFileAsString ();
    ASSERT_TRUE (manual.isNotEmpty ()) << NVL_MANUAL;
    const auto start = startValues ();
    int listed = 0;
    for (int i = 0; i < nvl::kNumParams; ++i)
    {
        const auto& row = nvl::PARAMS[i];
        // The bracket, backticks and colon are part of the key, so an id that begins another id
        // cannot match the longer one.
        const juce::String key = juce::String ("(`") + row.id + "`: ";
        const int at = manual.indexOf (key);
        if (at < 0)
            continue;
        // A parameter missing from the manual is skipped above and shows up in the final count
        // instead.
        ++listed;
        // The entry ends at the first closing bracket, so the range and default must not contain
        // one.
        const auto entry = manual.substring (at, manual.indexOf (at, ")"));
        const auto stated = entry.fromLastOccurrenceOf ("default ", false, false).trim ();
        const auto value = nvl::textToValue (row, stated);
        ASSERT_TRUE (value.has_value ()) << row.id << ": " << stated;
        const float want = start[(size_t)i];
        // Allows half a percent of the value, with a floor near zero: 200 may be off by 1, and 0
        // by 0.00005.
        EXPECT_NEAR (*value, want, 0.005f * std::max (0.01f, std::abs (want))) << row.id << ": the manual says " << stated;
    }
    EXPECT_EQ (listed, nvl::kNumParams);
}
