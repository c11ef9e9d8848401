/*
 * Drives a plug-in processor over a temporary user folder and checks what selecting, writing,
 * renaming and restoring programs do to its parameters, its store and the JSON file on disk. The
 * factory bank is read straight from the embedded data and its values are compared with the
 * parameter table. A session is one processor object: writeUserFile() puts text on disk, open()
 * builds a processor that has to load it, and the next save shows what was kept. The store's
 * version number serves as a change counter, so many tests take it beforehand and compare the
 * difference. Last come the rules for damaged, newer and partly written files.
 */
#include "PluginProcessor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/resource.h>

namespace
{
// A user folder of the test's own: the real one is never read or written.
struct ProgramFixture : ::testing::Test
{
    // Declared before the processor so that JUCE is initialised before it is built and shut down
    // after it is gone; members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // createTempFile picks an unused path and creates nothing, so the folder does not exist until
    // a test or a save makes it. The first-run test depends on that.
    juce::File folder = juce::File::createTempFile ("nvl-user").getChildFile ("Application Support/Quenlor/Nuvolarium");
    std::unique_ptr<NvlProcessor> processor;

    void SetUp() override { open(); }
    void TearDown() override
    {
        // The processor goes first, so that none is still using the folder while it is deleted.
        processor.reset();
        // Three levels up from Nuvolarium, past Quenlor and Application Support, is the temporary
        // root itself. Changing the depth of the path above means changing the number of parents
        // here.
        folder.getParentDirectory().getParentDirectory().getParentDirectory().deleteRecursively();
    }

    // Stands for a new session on the same folder. The new processor is complete before the
    // assignment destroys the old one, so for a moment both exist.
    void open() { processor = std::make_unique<NvlProcessor> (folder); }
    juce::File file() const { return folder.getChildFile ("UserPatches.json"); }
    // Has an effect on a processor built afterwards, so tests call open() next. A failed ASSERT
    // leaves this helper alone and the calling test runs on.
    void writeUserFile (const juce::String& text)
    {
        folder.createDirectory();
        ASSERT_TRUE (file().replaceWithText (text));
    }
    float value (int index) const { return processor->parameterValue (index); }
    juce::var userFileJson() const { return juce::JSON::parse (file().loadFileAsString()); }
};

juce::var factoryDocument()
{
    return juce::JSON::parse (juce::String::fromUTF8 (BinaryData::factory_json, BinaryData::factory_jsonSize));
}
} // namespace

TEST_F (ProgramFixture, FactoryBankHoldsAHundredCompletePatchesInsideTheirRanges)
{
    const auto doc = factoryDocument();
    ASSERT_EQ (doc["banks"].size(), 10);
    EXPECT_EQ (doc["banks"][4].toString(), "Ring & Metal");
    auto* patches = doc["patches"].getArray();
    // getArray gives null for a var that is not an array, so this has to stop the test before the
    // pointer is used.
    ASSERT_NE (patches, nullptr);
    ASSERT_EQ (patches->size(), 100);
    int longest = 0;
    for (int i = 0; i < 100; ++i)
    {
        const auto& patch = patches->getReference (i);
        SCOPED_TRACE (patch["name"].toString());
        auto* params = patch["params"].getDynamicObject();
        ASSERT_NE (params, nullptr);
        // Together with the name check by position below, an equal count means that no parameter
        // is missing, added or out of table order.
        ASSERT_EQ (params->getProperties().size(), nvl::kNumPatchParams);
        for (int row = 0; row < nvl::kNumPatchParams; ++row)
        {
            const auto& def = nvl::PARAMS[row];
            EXPECT_EQ (params->getProperties().getName (row).toString(), def.id);
            // Read as a double, then narrowed to the float precision that parameters have, so that
            // a value sitting on a limit is not refused over digits a float cannot hold.
            const auto v = (float) (double) params->getProperties().getValueAt (row);
            EXPECT_GE (v, def.min);
            EXPECT_LE (v, def.max);
            // A step above zero is taken to mean whole numbers: 2 equals its own rounding, 2.5
            // does not.
            if (def.step > 0)
                EXPECT_EQ (v, std::round (v));
        }
        EXPECT_GE ((int) patch["demo"], 0);
        EXPECT_LE ((int) patch["demo"], 3);
        EXPECT_GE ((double) patch["dd"], 6.0);
        EXPECT_LE ((double) patch["dd"], 14.0);
        longest = std::max (longest, patch["name"].toString().length());
    }
    // Pins the longest name exactly, not as an upper limit. "Eight Voice Strings" reaches it with
    // 5 + 1 + 5 + 1 + 7 = 19 characters, so a longer name in the bank fails here.
    EXPECT_EQ (longest, 19);
    EXPECT_EQ (processor->getProgramName (22), "Eight Voice Strings");
    EXPECT_EQ (processor->getProgramName (99), "Feedback Cathedral");
}

TEST_F (ProgramFixture, FirstRunStartsOnFantasiaWithNoUserPatchesAndWritesNothing)
{
    EXPECT_EQ (processor->getNumPrograms(), 100);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Fantasia 87");
    EXPECT_EQ (processor->getProgramName (6), "Frost");
    EXPECT_EQ (processor->programStore().version(), 1);
    EXPECT_TRUE (processor->programStore().user().empty());
    EXPECT_FALSE (folder.exists());
    // Destroying the processor is checked as well, since a save on shutdown would create the
    // folder just as one at start would.
    processor.reset();
    EXPECT_FALSE (folder.exists());
}

TEST_F (ProgramFixture, TellingPatchesLoadTheirListedValuesAndDefaultsElsewhere)
{
    // Program index to the values that differ from the defaults. The loop below checks the
    // unlisted parameters too, so a patch that gains a value away from its default needs an entry
    // here.
    const std::map<int, std::map<juce::String, float>> listed {
        { 0, { { "oscBWave", 1 }, { "oscBOct", 1 }, { "oscBFine", 6 }, { "oscBLvl", 0.3f }, { "detune", 12 }, { "cutoff", 3000 }, { "reso", 3 }, { "fEnv", 0.25f }, { "fA", 0.02f }, { "fD", 2.5f }, { "fS", 0.6f }, { "fR", 3.5f }, { "aA", 0.12f }, { "aD", 3 }, { "aS", 0.8f }, { "aR", 3.5f }, { "gSrc", 3 }, { "gMix", 0.6f }, { "gSize", 90 }, { "gDens", 24 }, { "gSpray", 0.5f }, { "gPos", 0.2f }, { "gScan", 0.3f }, { "gJit", 6 }, { "gShim", 0.45f }, { "gAtk", 0.01f }, { "gDec", 2.5f }, { "gSus", 0.3f }, { "gRel", 4 }, { "gTone", 12000 }, { "dMix", 0.3f }, { "dTime", 0.375f }, { "dFb", 0.5f }, { "rSize", 6 }, { "width", 1.4f }, { "volume", 0.53f } } },
        { 2, { { "oscAWave", 2 }, { "oscBSemi", 7 }, { "oscBLvl", 0.3f }, { "ringAmt", 0.75f }, { "ringRatio", 1.414f }, { "ringAtk", 6 }, { "ringSweep", 0.4f }, { "cutoff", 2600 }, { "reso", 6 }, { "fEnv", 0.1f }, { "aA", 3 }, { "aD", 4 }, { "aS", 0.9f }, { "aR", 7 }, { "lfoRate", 0.07f }, { "lfoDepth", 1500 }, { "gSrc", 3 }, { "gMix", 0.35f }, { "gSize", 300 }, { "gDens", 8 }, { "gSpray", 0.7f }, { "gJit", 30 }, { "gAtk", 4 }, { "gRel", 7 }, { "chorus", 1 }, { "dMix", 0.3f }, { "dTime", 0.6f }, { "dFb", 0.6f }, { "rMix", 0.6f }, { "rSize", 11 }, { "width", 1.6f }, { "volume", 0.57f } } },
        { 99, { { "oscAWave", 2 }, { "oscALvl", 0.3f }, { "oscBLvl", 0 }, { "unison", 2 }, { "cutoff", 1500 }, { "aA", 3 }, { "aR", 10 }, { "gMix", 0.8f }, { "gSize", 300 }, { "gPos", 0.5f }, { "gScan", 0.5f }, { "gAtk", 4 }, { "gRel", 10 }, { "dMix", 0.5f }, { "dTime", 0.66f }, { "dFb", 0.85f }, { "rMix", 0.7f }, { "rSize", 16 }, { "width", 1.7f }, { "volume", 0.87f } } },
    };
    // Program index to the expected phrase number and chord length in seconds.
    const std::map<int, std::pair<int, double>> demos { { 0, { 3, 7.0 } }, { 2, { 2, 10.0 } }, { 99, { 2, 12.0 } } };
    for (const auto& [program, values] : listed)
    {
        processor->setCurrentProgram (program);
        for (int row = 0; row < nvl::kNumPatchParams; ++row)
        {
            const auto it = values.find (nvl::PARAMS[row].id);
            // The tolerance below grows with the value: 12000 may be off by 0.12, while an
            // expected 0 has to match exactly.
            const float expected = it != values.end() ? it->second : nvl::PARAMS[row].def;
            // The log mapping of the host range may move a value by a few ulps.
            EXPECT_NEAR (value (row), expected, std::abs (expected) * 1e-5f) << "program " << program << " " << nvl::PARAMS[row].id;
        }
        EXPECT_EQ (processor->currentDemo().phrase, demos.at (program).first);
        EXPECT_EQ (processor->currentDemo().chordSeconds, demos.at (program).second);
    }
}

TEST_F (ProgramFixture, ProgramChangesClampTheIndexCountVersionsAndLeaveTheJoystickAlone)
{
    // Joystick positions are set by hand first, so that a program change which touched them would
    // show at the end.
    processor->setParameterRaw (nvl::P::joyX, 0.2f);
    processor->setParameterRaw (nvl::P::joyY, 0.9f);
    const int version = processor->programStore().version();
    // Clamps to 0, which is already the current program, yet still counts as a change: the two
    // calls here raise the version by 2.
    processor->setCurrentProgram (-3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    processor->setCurrentProgram (250);
    EXPECT_EQ (processor->getCurrentProgram(), 99);
    // The volume of patch 99 shows that the clamped program was really loaded and not just
    // reported as current.
    EXPECT_FLOAT_EQ (value (nvl::P::volume), 0.87f);
    EXPECT_EQ (processor->programStore().version(), version + 2);
    EXPECT_FLOAT_EQ (value (nvl::P::joyX), 0.2f);
    EXPECT_FLOAT_EQ (value (nvl::P::joyY), 0.9f);
}

TEST_F (ProgramFixture, WritingStoresTheCurrentSoundUnderTheShownNameAndSavesAtOnce)
{
    processor->setCurrentProgram (6);
    // The three values are picked for their text form in the file: a whole one, a zero, and 0.7,
    // which a float cannot hold exactly.
    processor->setParameterRaw (nvl::P::volume, 1.0f);
    processor->setParameterRaw (nvl::P::oscAWave, 0.0f);
    processor->setParameterRaw (nvl::P::gMix, 0.7f);
    const int version = processor->programStore().version();

    // An empty name keeps the one on show, here the factory name, so the patch is stored as
    // "Frost".
    processor->writeProgram (6, {});
    EXPECT_EQ (processor->getProgramName (6), "Frost");
    EXPECT_TRUE (processor->isUserProgram (6));
    EXPECT_EQ (processor->getCurrentProgram(), 6);
    EXPECT_EQ (processor->programStore().version(), version + 1);

    const auto text = file().loadFileAsString();
    // No comma before the line break, because volume is the last member of params; the two members
    // checked next do have one.
    EXPECT_TRUE (text.contains ("\"volume\": 1.0\r\n"));
    EXPECT_TRUE (text.contains ("\"oscAWave\": 0.0,\r\n"));
    // The float nearest to 0.7, widened to double and written with fifteen decimals.
    EXPECT_TRUE (text.contains ("\"gMix\": 0.699999988079071,\r\n"));
    const auto patches = userFileJson()["patches"];
    // Patches are an object keyed by program number, so just the slots that have been written
    // appear in it.
    ASSERT_EQ (patches.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (patches["6"]["name"].toString(), "Frost");
    EXPECT_EQ (patches["6"]["params"].getDynamicObject()->getProperties().size(), nvl::kNumPatchParams);
    EXPECT_FALSE (patches["6"]["params"].hasProperty ("joyX"));

    // A later start finds it, and loading it gives the written sound back.
    processor->setParameterRaw (nvl::P::gMix, 0.1f);
    // The 0.1 set just before was not written, so the new processor can get 0.7 back from the file
    // alone.
    open();
    EXPECT_EQ (processor->getProgramName (6), "Frost");
    processor->setCurrentProgram (6);
    EXPECT_FLOAT_EQ (value (nvl::P::gMix), 0.7f);
    EXPECT_FLOAT_EQ (value (nvl::P::volume), 1.0f);
}

TEST_F (ProgramFixture, RestoringDropsTheUserPatchAndBringsTheFactoryPatchBack)
{
    processor->setCurrentProgram (6);
    processor->setParameterRaw (nvl::P::cutoff, 222.0f);
    processor->writeProgram (6, "My Frost");
    EXPECT_EQ (processor->getProgramName (6), "My Frost");
    // One call drops the user patch, loads the factory sound, leaves the program selected and
    // saves; the checks below take these in turn.
    processor->restoreProgram (6);
    EXPECT_FALSE (processor->isUserProgram (6));
    EXPECT_EQ (processor->getProgramName (6), "Frost");
    EXPECT_NEAR (value (nvl::P::cutoff), 5000.0f, 0.01f);
    EXPECT_EQ (processor->getCurrentProgram(), 6);
    // The patches member stays even when nothing is left in it, and an empty object still takes
    // two lines.
    EXPECT_EQ (file().loadFileAsString(), "{\r\n  \"patches\": {\r\n  },\r\n  \"version\": 1\r\n}");

    // Without a user patch the file is written all the same, folders included.
    folder.deleteRecursively();
    processor->restoreProgram (7);
    EXPECT_TRUE (file().existsAsFile());
    // Restoring also selects: program 6 was current until here.
    EXPECT_EQ (processor->getCurrentProgram(), 7);
}

TEST_F (ProgramFixture, RenamingChangesOnlyUserPatches)
{
    const int version = processor->programStore().version();
    // Program 12 has no user patch yet, so the rename is ignored completely: no new name, no file,
    // no version change.
    processor->changeProgramName (12, "Nope");
    EXPECT_EQ (processor->getProgramName (12), "Monks");
    EXPECT_FALSE (file().exists());
    EXPECT_EQ (processor->programStore().version(), version);

    processor->writeProgram (12, "Mine");
    processor->changeProgramName (12, "  Renamed, with a long name nobody trims  ");
    // The name is kept to the letter, with the spaces at both ends and without a length limit that
    // would cut this one.
    EXPECT_EQ (processor->getProgramName (12), "  Renamed, with a long name nobody trims  ");
    EXPECT_EQ (userFileJson()["patches"]["12"]["name"].toString(), "  Renamed, with a long name nobody trims  ");
    // One step for the write and one for the accepted rename; the ignored rename added none.
    EXPECT_EQ (processor->programStore().version(), version + 2);
}

TEST_F (ProgramFixture, IndicesOutsideTheBankChangeNothing)
{
    const int version = processor->programStore().version();
    // 100 is the first index past the end. Unlike program selection, which clamps, these calls
    // ignore a bad index; clamping would overwrite the patch at 0 or 99.
    processor->writeProgram (100, "X");
    processor->writeProgram (-1, "X");
    processor->restoreProgram (-1);
    processor->restoreProgram (100);
    processor->changeProgramName (150, "X");
    EXPECT_FALSE (file().exists());
    EXPECT_TRUE (processor->programStore().user().empty());
    EXPECT_EQ (processor->programStore().version(), version);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // A name lookup outside the bank falls back to "Init" when the store has nothing at that
    // index.
    EXPECT_EQ (processor->getProgramName (100), "Init");
}

TEST_F (ProgramFixture, TheFileKeepsItsExactTextFormAndEverythingItDidNotUnderstand)
{
    // Keys in file order 12, 07, 7: read like atoi, the later 7 wins; written back in
    // ascending order with every member as it was, doubles in the file's number form.
    writeUserFile (R"({"other": 1, "patches": {
        "12": {"name": "Twelve", "params": {"cutoff": 440, "gMix": 0.25, "joyX": 0.5, "bogus": "x"}, "tag": [1, "two", true, null, {}]},
        "07": {"name": "Early"},
        "7": {"name": "A"},
        "300": "not an object"}})");
    open();
    EXPECT_EQ (processor->getProgramName (7), "A");
    EXPECT_EQ (processor->getProgramName (12), "Twelve");
    // The file does have an entry for 300, but it is a string and carries no name, so the result
    // is empty instead of "Init".
    EXPECT_EQ (processor->getProgramName (300), "");
    processor->setCurrentProgram (7); // only a name: every value at its default
    for (int row = 0; row < nvl::kNumPatchParams; ++row)
        EXPECT_NEAR (value (row), nvl::PARAMS[row].def, std::abs (nvl::PARAMS[row].def) * 1e-5f) << nvl::PARAMS[row].id;
    processor->setCurrentProgram (12);
    EXPECT_FLOAT_EQ (value (nvl::P::cutoff), 440.0f);
    EXPECT_FLOAT_EQ (value (nvl::P::gMix), 0.25f);

    processor->restoreProgram (40); // no user patch there: the same store is written again
    // The first "07" entry and the top-level "other" are gone and a version is added, while
    // unknown members inside a patch stay. 440 was read as an integer and stays 440; a double
    // would come out as 440.0.
    const juce::String golden = "{\r\n"
                                "  \"patches\": {\r\n"
                                "    \"7\": {\r\n"
                                "      \"name\": \"A\"\r\n"
                                "    },\r\n"
                                "    \"12\": {\r\n"
                                "      \"name\": \"Twelve\",\r\n"
                                "      \"params\": {\r\n"
                                "        \"cutoff\": 440,\r\n"
                                "        \"gMix\": 0.25,\r\n"
                                "        \"joyX\": 0.5,\r\n"
                                "        \"bogus\": \"x\"\r\n"
                                "      },\r\n"
                                "      \"tag\": [\r\n"
                                "        1,\r\n"
                                "        \"two\",\r\n"
                                "        true,\r\n"
                                "        null,\r\n"
                                "        {\r\n"
                                "        }\r\n"
                                "      ]\r\n"
                                "    },\r\n"
                                "    \"300\": \"not an object\"\r\n"
                                "  },\r\n"
                                "  \"version\": 1\r\n"
                                "}";
    EXPECT_EQ (file().loadFileAsString(), golden);
}

TEST_F (ProgramFixture, EveryStoredUserFileLoadsWithExactlyTheValuesItHadWhenItWasWritten)
{
    // Files the plug-in wrote, one table row per version (0: written before versions), each
    // with what selecting its patch gave then.
    const std::pair<const char*, int> stored[] = { { "UserPatches-v0.json", 0 },
                                                   { "UserPatches-v1.json", 1 },
                                                   { "UserPatches-v1-learn.json", 1 } };
    const auto fixtures = juce::File (NVL_FIXTURES).getChildFile ("userfile");
    for (const auto& [name, version] : stored)
    {
        SCOPED_TRACE (name);
        // From here on the name means the fixture file and hides the table being looped over.
        const auto stored = fixtures.getChildFile (name);
        EXPECT_EQ (nvl::readUserPatches (stored.loadFileAsString()).version, version);
        folder.createDirectory();
        ASSERT_TRUE (stored.copyFileTo (file()));
        open();
        processor->setCurrentProgram (42);
        EXPECT_EQ (processor->getProgramName (42), "Renamed & <odd> \"name\"");
        juce::StringArray lines;
        lines.addLines (stored.withFileExtension ("expected").loadFileAsString());
        lines.removeEmptyStrings();
        // The expected file holds one line for the program and then one "id value" line per
        // parameter, in table order. The count runs over kNumParams, the whole table, not just the
        // part that patches store.
        ASSERT_EQ (lines.size(), nvl::kNumParams + 1);
        EXPECT_EQ (lines[0], "program 42");
        for (int i = 0; i < nvl::kNumParams; ++i)
        {
            const auto line = lines[i + 1];
            ASSERT_EQ (line.upToFirstOccurrenceOf (" ", false, false), nvl::PARAMS[i].id);
            // Compared exactly, without a tolerance: the text goes through double to float and has
            // to give the very same value.
            EXPECT_EQ (value (i), (float) std::strtod (line.fromFirstOccurrenceOf (" ", false, false).toRawUTF8(), nullptr)) << nvl::PARAMS[i].id;
        }
        // Written back in this version's form, with the same patches.
        processor->restoreProgram (41);
        // The file of version 0 is brought up to the current version by this save, which was set
        // off by restoring a different program.
        EXPECT_EQ ((int) userFileJson()["version"], nvl::kUserFileVersion);
        EXPECT_EQ (userFileJson()["patches"]["42"]["params"].getDynamicObject()->getProperties().size(), nvl::kNumPatchParams);
    }
}

TEST_F (ProgramFixture, LearntControllersInTheFileStartNewInstancesAndOddEntriesAreDropped)
{
    folder.createDirectory();
    ASSERT_TRUE (juce::File (NVL_FIXTURES).getChildFile ("userfile/UserPatches-v1-learn.json").copyFileTo (file()));
    open();
    // Pairs of controller number and parameter index, in ascending controller order.
    EXPECT_EQ (processor->learnt().entries(),
               (std::vector<std::pair<int, int>> { { 7, nvl::P::volume }, { 20, nvl::P::cutoff } }));
    processor->forgetController (nvl::P::volume);
    // Forgetting a controller saves at once, so the file can be checked without a further call.
    ASSERT_EQ (userFileJson()["learn"].size(), 1);
    EXPECT_EQ ((int) userFileJson()["learn"][0]["cc"], 20);
    EXPECT_EQ (userFileJson()["patches"]["42"]["name"].toString(), "Renamed & <odd> \"name\"");
    processor->forgetController (nvl::P::cutoff);
    EXPECT_FALSE (userFileJson().hasProperty ("learn")) << "no list is written when there is none";

    // The text of a learn member, and the list that has to remain once odd entries are dropped.
    // Parameters appear by id here, not by index as in the processor.
    struct Case
    {
        const char* learn;
        nvl::LearntControllers expected;
    };
    // In order: sorted by controller; the later entry wins for a repeated controller; numbers
    // outside 0 to 127 or not whole; wrong or missing types; ids with a space, empty, or of 34
    // characters; a member that is not a list.
    const Case cases[] = {
        { R"([{"cc": 20, "id": "reso"}, {"cc": 3, "id": "gMix"}])", { { 3, "gMix" }, { 20, "reso" } } },
        { R"([{"cc": 20, "id": "reso"}, {"cc": 20, "id": "gMix"}])", { { 20, "gMix" } } },
        { R"([{"cc": 128, "id": "reso"}, {"cc": -1, "id": "reso"}, {"cc": 2.5, "id": "reso"}])", {} },
        { R"([{"cc": "20", "id": "reso"}, {"cc": 20, "id": 5}, {"cc": 20}, 7, null])", {} },
        { R"([{"cc": 20, "id": "re so"}, {"cc": 20, "id": ""}, {"cc": 20, "id": "a123456789012345678901234567890123"}])", {} },
        { R"({"cc": 20, "id": "reso"})", {} },
    };
    for (const auto& c : cases)
    {
        const auto text = juce::String (R"({"learn": )") + c.learn + R"(, "patches": {}, "version": 1})";
        const auto contents = nvl::readUserPatches (text);
        EXPECT_EQ (contents.learn, c.expected) << c.learn;
        // A bad learn list does not make the whole file unreadable, which would cost the user the
        // patches stored beside it.
        EXPECT_FALSE (contents.unreadable) << c.learn;
    }
}

TEST_F (ProgramFixture, AFileOfALaterOrUnknownVersionIsKeptAsideUnread)
{
    // Version 1 has to be the whole number 1. A file without the member is accepted elsewhere in
    // these tests as the oldest form, but a written 0 or null is not the same as leaving it out.
    const juce::String cases[] = {
        R"({"patches": {"1": {"name": "Future"}}, "version": 2})",
        R"({"patches": {"1": {"name": "Future"}}, "version": 0})",
        R"({"patches": {"1": {"name": "Future"}}, "version": "1"})",
        R"({"patches": {"1": {"name": "Future"}}, "version": 1.5})",
        R"({"patches": {"1": {"name": "Future"}}, "version": null})",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        // Clears the copy set aside in the previous round; otherwise the next one would get a
        // numbered name and the check below would read the old text.
        folder.deleteRecursively();
        writeUserFile (text);
        open();
        EXPECT_FALSE (processor->isUserProgram (1));
        // The refused file is moved aside by this save, not by loading it.
        processor->writeProgram (2, "Mine");
        EXPECT_EQ (folder.getChildFile ("UserPatches.unreadable.json").loadFileAsString(), text);
        EXPECT_EQ ((int) userFileJson()["version"], 1);
    }
}

TEST_F (ProgramFixture, FavouritesSurviveInTheUserFileCheckedSortedAndBeforeThePatches)
{
    processor->writeProgram (5, "Mine");
    const auto withoutFavourites = file().loadFileAsString();
    EXPECT_FALSE (withoutFavourites.contains ("favourites")) << "no stars, no member: the file reads as before";

    const int version = processor->programStore().version();
    auto& port = processor->editorPort();
    // The second 7 is dropped, 100 and -1 lie outside the bank, and the rest is sorted, which
    // leaves 0, 7, 42, 99.
    port.setFavourites ({ 42, 7, 99, 7, 0, 100, -1 });
    EXPECT_EQ (port.favourites(), (std::vector<int> { 0, 7, 42, 99 }));
    EXPECT_EQ (processor->programStore().version(), version) << "the sound and the names are unchanged";
    const auto text = file().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("{\r\n  \"favourites\": [\r\n    0,\r\n    7,\r\n    42,\r\n    99\r\n  ],\r\n  \"patches\""));

    open(); // a new processor, as in the next session
    EXPECT_EQ (processor->editorPort().favourites(), (std::vector<int> { 0, 7, 42, 99 }));
    EXPECT_EQ (processor->getProgramName (5), "Mine");
    // A save that has nothing to do with favourites must still write them, as the whole file is
    // rebuilt.
    processor->restoreProgram (5);
    EXPECT_EQ (processor->editorPort().favourites(), (std::vector<int> { 0, 7, 42, 99 })) << "kept by every save";

    // Hand-edited lists keep only program indices; anything else in the member reads as none.
    const std::pair<const char*, std::vector<int>> cases[] = {
        { R"({"favourites": [3, "4", 5.5, -2, 100, 8, null, 3], "patches": {}, "version": 1})", { 3, 8 } },
        { R"({"favourites": "1,2", "patches": {}, "version": 1})", {} },
        { R"({"favourites": {"1": 1}, "patches": {}})", {} },
    };
    // In the first case "4" is a string, 5.5 is not whole, -2 and 100 are out of range, null is no
    // number and the second 3 is a repeat, so 3 and 8 remain.
    for (const auto& [fileText, expected] : cases)
    {
        writeUserFile (fileText);
        open();
        EXPECT_EQ (processor->editorPort().favourites(), expected) << fileText;
    }
}

TEST_F (ProgramFixture, NumbersAreWrittenWholeWithOneDecimalElseWithAtMostFifteen)
{
    // Digits stop at fifteen decimals, trailing zeros go except for one after the point, and no
    // exponent is used. So 1e-7 is spelled out, and 1e-20 has nothing left within fifteen places
    // and becomes 0.0.
    const std::pair<double, const char*> cases[] = {
        { 1800.0, "1800.0" }, { 2.0, "2.0" }, { 0.0, "0.0" }, { -2.0, "-2.0" },
        { (double) 0.7f, "0.699999988079071" }, { (double) 0.001f, "0.001000000047497" },
        { (double) 1.414f, "1.414000034332275" }, { -0.25, "-0.25" }, { 1e-7, "0.0000001" },
        { 1e-20, "0.0" }, { (double) 12345.678f, "12345.677734375" },
    };
    for (const auto& [number, text] : cases)
        EXPECT_EQ (nvl::toMultiLineJson (number), text);
    // JSON has no way to write infinity, so null takes its place.
    EXPECT_EQ (nvl::toMultiLineJson (std::numeric_limits<double>::infinity()), "null");
}

TEST_F (ProgramFixture, PatchKeysAreReadLikeAtoi)
{
    // White space, one sign, then digits up to the first other character. "- 3" gives 0 because a
    // space follows the sign, and text without a number also lands on program 0. Numbers too large
    // for an int stop at its limits.
    const std::pair<const char*, int> cases[] = {
        { "7", 7 }, { "07", 7 }, { " \t7", 7 }, { "+7", 7 }, { "-3", -3 }, { "7abc", 7 },
        { "abc", 0 }, { "", 0 }, { "- 3", 0 }, { "99999999999", std::numeric_limits<int>::max() },
        { "-99999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& [key, index] : cases)
        EXPECT_EQ (nvl::programKey (key), index) << key;
}

TEST_F (ProgramFixture, NonFiniteOrOversizedNumbersInTheFileNeverReachAParameter)
{
    // 1e999 is beyond a double, 1e300 fits a double but not a float, and null is no number at all.
    // The good volume next to them must still load.
    writeUserFile (R"({"patches": {"3": {"name": "Bad", "params": {"cutoff": 1e999, "reso": -1e999, "gMix": 1e300, "aA": null, "volume": 0.5}}}})");
    open();
    processor->setCurrentProgram (3);
    EXPECT_NEAR (value (nvl::P::cutoff), 1800.0f, 0.01f);
    EXPECT_FLOAT_EQ (value (nvl::P::reso), 2.0f);
    // Bad values are skipped, not clamped: gMix ends at 0.4, though factory patch 99 shows that it
    // can go to at least 0.8.
    EXPECT_FLOAT_EQ (value (nvl::P::gMix), 0.4f);
    EXPECT_NEAR (value (nvl::P::aA), 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ (value (nvl::P::volume), 0.5f);
}

TEST_F (ProgramFixture, AnUnreadableFileIsMovedAsideBeforeTheNextSaveNeverOverAnEarlierOne)
{
    // Text cut off in the middle, patches that are not an object, and valid JSON without a patches
    // member.
    const juce::String cases[] = { "{\"patches\": [1, 2", "{\"patches\": 5}", "{\"presets\": {}}" };
    for (const auto& garbage : cases)
    {
        writeUserFile (garbage);
        open();
        EXPECT_TRUE (processor->programStore().user().empty());
        EXPECT_EQ (file().loadFileAsString(), garbage); // reading never writes
        // This save moves the bad file aside and then writes a good one, which the next round
        // overwrites with its own bad text.
        processor->writeProgram (1, "Kept");
    }
    EXPECT_EQ (folder.getChildFile ("UserPatches.unreadable.json").loadFileAsString(), cases[0]);
    EXPECT_EQ (folder.getChildFile ("UserPatches.unreadable(2).json").loadFileAsString(), cases[1]);
    EXPECT_EQ (folder.getChildFile ("UserPatches.unreadable(3).json").loadFileAsString(), cases[2]);
    EXPECT_EQ (userFileJson()["patches"]["1"]["name"].toString(), "Kept");

    // A readable file is simply replaced.
    processor->writeProgram (2, "Too");
    // The current file and the three set aside; replacing a readable file adds no further copy.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.json").size(), 4);
}

TEST_F (ProgramFixture, AWriteThatFailsPartWayLeavesTheGoodFileAlone)
{
    processor->writeProgram (1, "Good");
    const auto good = file().loadFileAsString();
    // The file must already be longer than the limit set below, so that the next save, which holds
    // one patch more, is certain to hit it.
    ASSERT_GT (good.length(), 1000);

    // A file size limit makes the temporary file's write stop short, as a full disk would.
    rlimit saved {};
    getrlimit (RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, and that is the case under test.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers just the soft limit. The hard limit stays as it was, which lets the old value be set
    // again without special rights.
    small.rlim_cur = 1000;
    setrlimit (RLIMIT_FSIZE, &small);
    processor->writeProgram (2, "Lost");
    // The limit covers the whole process, so it is lifted before the checks and before the later
    // save.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (file().loadFileAsString(), good);
    EXPECT_TRUE (processor->isUserProgram (2)); // the store in memory keeps the change
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "no temporary file is left behind";
    processor->writeProgram (3, "Later");
    // Patches 1, 2 and 3: the one whose save failed stayed in memory and reaches the disk with the
    // next save that succeeds.
    EXPECT_EQ (userFileJson()["patches"].getDynamicObject()->getProperties().size(), 3);
}
