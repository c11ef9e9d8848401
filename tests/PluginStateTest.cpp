/*
 * Exercises saving and restoring plug-in state, through the processor as a host does it and
 * through readState and writeState directly. The fixture gives each test a fresh processor on its
 * own temporary folder, with helpers that build blocks from text, load stored ones and snapshot
 * the parameters. A typical test sets a recognisable program and values, restores a block, then
 * checks the values, the current program and the program store's version. That version rises by
 * one for an accepted block and stays put for a refused one, so it also reveals a partial restore.
 * Baselines are taken after the setup changes and before the restore.
 */
#include "PluginProcessor.h"
#include "plugin/PluginState.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace
{
// Member order matters: the JUCE initialiser is built first and destroyed last, and the processor
// needs root to exist before it.
struct StateFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File root = juce::File::createTempFile ("nvl-state");
    std::unique_ptr<NvlProcessor> processor = std::make_unique<NvlProcessor> (root);

    // The processor goes first, so its destructor runs while the folder is still there.
    void TearDown() override
    {
        processor.reset();
        root.deleteRecursively();
    }

    float value (int index) const { return processor->parameterValue (index); }
    // Every value back, up to the few ulps the host range's log mapping may move it.
    void expectValues (const std::vector<float>& expected) const
    {
        // The tolerance is relative: an expected 333 may be off by about 0.0033, and an expected 0
        // must come back exactly.
        for (int i = 0; i < nvl::kNumParams; ++i)
            EXPECT_NEAR (value (i), expected[(size_t) i], std::abs (expected[(size_t) i]) * 1e-5f) << nvl::PARAMS[i].id;
    }
    // A snapshot in PARAMS order, so two snapshots can be compared as whole vectors.
    std::vector<float> values() const
    {
        std::vector<float> all;
        for (int i = 0; i < nvl::kNumParams; ++i)
            all.push_back (value (i));
        return all;
    }
    juce::MemoryBlock save() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }
    void restore (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }

    // A container around any text, as the framework writes one.
    static juce::MemoryBlock rawBlock (const char* text)
    {
        // Layout: four magic bytes, a four-byte text length, the text and a closing zero. The
        // length leaves out the zero, so 12 characters make a block of 21 bytes. The text is not
        // parsed, which lets tests wrap malformed XML.
        const auto length = (juce::uint32) std::strlen (text);
        juce::MemoryBlock block ("VC2!", 4);
        block.append (&length, 4);
        block.append (text, length + 1);
        return block;
    }

    // Goes through the framework's parser and writer, so the text must be well-formed: the parse
    // result is dereferenced directly.
    static juce::MemoryBlock blockOf (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    }

    static juce::File fixture (const juce::String& name) { return juce::File (NVL_FIXTURES).getChildFile ("state").getChildFile (name); }

    // A stored block: the bytes of a .bin file, or the state a standalone settings file keeps.
    static juce::MemoryBlock storedBlock (const juce::File& file)
    {
        // An unreadable file or a missing entry leaves the block empty, so callers that depend on
        // the content check its size first.
        juce::MemoryBlock block;
        if (file.hasFileExtension ("settings"))
        {
            const auto xml = juce::parseXML (file);
            if (xml != nullptr)
                for (auto* entry : xml->getChildWithTagNameIterator ("VALUE"))
                    if (entry->getStringAttribute ("name") == "filterState")
                        block.fromBase64Encoding (entry->getStringAttribute ("val"));
        }
        else
        {
            file.loadFileAsData (block);
        }
        return block;
    }

    // "program N" then one "id value" line per parameter, the values printed exactly.
    static std::map<juce::String, float> expectedValues (const juce::File& file)
    {
        // The program number is stored in the same map under "program", which is why callers
        // expect one entry more than there are parameters.
        std::map<juce::String, float> expected;
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (const auto& line : lines)
            if (line.isNotEmpty())
                expected[line.upToFirstOccurrenceOf (" ", false, false)] = (float) std::strtod (line.fromFirstOccurrenceOf (" ", false, false).toRawUTF8(), nullptr);
        return expected;
    }
};
} // namespace

TEST_F (StateFixture, EveryStoredBlockLoadsWithExactlyTheValuesItHadWhenItWasWritten)
{
    // Blocks the plug-in wrote, one table row each, with the version the block carries
    // (0: written before versions) and what loading it gave then.
    const std::pair<const char*, int> stored[] = {
        { "program0-default.bin", 0 }, { "tweaked.bin", 0 }, { "user-program.bin", 0 }, { "standalone.settings", 0 },
        { "tweaked-v1.bin", 1 }, { "tweaked-v2.bin", 2 }, { "tweaked-v2-midi.bin", 2 },
    };
    for (const auto& [name, version] : stored)
    {
        SCOPED_TRACE (name);
        const auto file = fixture (name);
        const auto block = storedBlock (file);
        // More than the 9 bytes of framing, which also keeps the length in the next statement
        // positive.
        ASSERT_GT (block.getSize(), 9u);
        // Skips the 8 header bytes and leaves out the closing zero: 8 + 1 = 9.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
        // The root's attributes alone, so a version elsewhere in the document, such as in the XML
        // declaration, is not mistaken for the block's.
        const auto root = text.fromFirstOccurrenceOf ("<NVL", false, false).upToFirstOccurrenceOf (">", false, false);
        EXPECT_EQ (root.contains (" version=\"" + juce::String (version) + "\""), version > 0);
        // Together with the line above: version 0 means no attribute at all, and a positive
        // version must match exactly.
        EXPECT_EQ (root.contains (" version="), version > 0);

        auto expected = expectedValues (file.withFileExtension ("expected"));
        // Fatal, because operator[] below would quietly insert 0 for a missing id and compare
        // against that.
        ASSERT_EQ (expected.size(), (size_t) nvl::kNumParams + 1);
        processor->setCurrentProgram (63); // the block must override it
        const int stateVersion = processor->programStore().version();
        restore (block);
        // Restoring counts as a single change to the store, however many values it brings.
        EXPECT_EQ (processor->programStore().version(), stateVersion + 1);
        EXPECT_EQ (processor->getCurrentProgram(), (int) expected["program"]);
        // Exact equality, unlike expectValues: the stored files must give the very same floats as
        // before.
        for (int i = 0; i < nvl::kNumParams; ++i)
            EXPECT_EQ (value (i), expected[nvl::PARAMS[i].id]) << nvl::PARAMS[i].id;
    }
}

TEST_F (StateFixture, TheTuningTravelsWithTheStateSurvivesProgramChangesAndOlderBlocksPlayTwelveEqualSteps)
{
    // A new key table waits until the engine takes it over. Loading it here first keeps keyPitch
    // from answering with the previous one. The lambda captures this and not the processor, so it
    // still works after the processor is replaced below.
    auto pitchOf = [this] (int note) {
        inside (*processor).engine.loadWaitingKeyTableNow();
        return inside (*processor).engine.keyPitch (note);
    };
    restore (storedBlock (fixture ("tweaked-v2.bin")));
    auto tuning = processor->tuningSummary();
    EXPECT_TRUE (tuning.tuned);
    EXPECT_TRUE (tuning.hasMap);
    EXPECT_EQ (tuning.name, "pythagorean");
    EXPECT_EQ (tuning.description, "Pythagorean major, fifths from 1/1");
    EXPECT_DOUBLE_EQ (pitchOf (69).freqHz, 432.0);
    // Down from A at 432 Hz by 27/16 to C at 256 Hz, then up by 81/64 to E at 324 Hz.
    EXPECT_DOUBLE_EQ (pitchOf (64).freqHz, 432.0 * 16.0 / 27.0 * 81.0 / 64.0);
    // The keyboard map leaves this key without a pitch.
    EXPECT_FALSE (pitchOf (61).mapped);

    // The tuning belongs to the state and not to a program, so switching programs must leave it
    // alone.
    processor->setCurrentProgram (31);
    EXPECT_EQ (processor->tuningSummary().name, "pythagorean");
    const auto saved = save();
    EXPECT_TRUE (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9).contains ("<TUNING scl=\""));

    // A new processor on the same folder starts untuned, which shows that the tuning checked next
    // comes from the block.
    processor = std::make_unique<NvlProcessor> (root);
    EXPECT_FALSE (processor->tuningSummary().tuned);
    restore (saved);
    tuning = processor->tuningSummary();
    EXPECT_EQ (tuning.name, "pythagorean");
    EXPECT_TRUE (tuning.hasMap);
    EXPECT_DOUBLE_EQ (pitchOf (69).freqHz, 432.0);
    // Saving straight after restoring gives the same bytes, so nothing is lost or reordered on the
    // way.
    EXPECT_EQ (save(), saved);

    // A block from before tunings, or with one that cannot be read, plays twelve equal steps.
    for (const auto& block : { storedBlock (fixture ("tweaked-v1.bin")),
                                rawBlock ("<NVL program=\"3\" version=\"2\"><TUNING scl=\"eAowCg==\"/></NVL>") })
    {
        // Loads another tuning first, so twelve equal steps can only result from the block
        // resetting it.
        processor->loadTuningScale ("Fifths\n2\n3/2\n2/1\n", "fifths");
        restore (block);
        EXPECT_FALSE (processor->tuningSummary().tuned);
        EXPECT_EQ (pitchOf (69).freqHz, 440.0);
        EXPECT_EQ (pitchOf (61).freqHz, nvl::equalTemperedPitch (61).freqHz);
    }
    // Holds after the loop because its last block names program 3: an unreadable tuning drops the
    // tuning and not the whole block.
    EXPECT_EQ (processor->getCurrentProgram(), 3) << "the rest of the block is still read";
}

TEST_F (StateFixture, TheCraftedBlockThatMadeTheParserReadOutOfBoundsIsRefused)
{
    processor->setCurrentProgram (9);
    const auto before = values();
    const int version = processor->programStore().version();
    const auto block = storedBlock (fixture ("overread-1.bin"));
    // An empty block would be refused as well, so this proves that the fixture was found.
    ASSERT_GT (block.getSize(), 0u);
    // The reader is tried on its own first, then through the processor, where a refusal must leave
    // everything as it was.
    EXPECT_FALSE (nvl::readState (block.getData(), (int) block.getSize()).has_value());
    restore (block);
    EXPECT_EQ (values(), before);
    EXPECT_EQ (processor->getCurrentProgram(), 9);
    EXPECT_EQ (processor->programStore().version(), version);
}

TEST_F (StateFixture, OnlyTheDocumentOurWriterProducesIsRead)
{
    // Everything the writer can produce, in every layout the framework writes it in.
    const char* accepted[] = {
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4.5\"/></NVL>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NVL program=\"3\"><PARAM id=\"reso\" value=\"4.5\"/></NVL>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<NVL program=\"3\">\r\n  <PARAM id=\"reso\" value=\"4.5\"/>\r\n</NVL>\r\n",
        "<NVL program=\"3\" version=\"1\"><PARAM value=\"4.5\" id=\"reso\"/><PARAM id=\"cutoff\" value=\"1.2e3\"/></NVL>",
        "<NVL\n     program=\"3\"\n><PARAM id=\"reso\"\n       value=\"+4.50\" /></NVL>",
        "<NVL program=\"3\" version=\"2\"><PARAM id=\"reso\" value=\"4.5\"/><MIDI mpe=\"1\" programChange=\"0\"/>"
        "<LEARN cc=\"20\" id=\"reso\"/><LEARN cc=\"200\" id=\"reso\"/><LEARN cc=\"21\" id=\"nothing\"/></NVL>",
        "<NVL program=\"3\" version=\"2\"><PARAM id=\"reso\" value=\"4.5\"/><TUNING scl=\"eAoxCjIvMQo=\" kbm=\"\"/></NVL>",
    };
    for (const auto* text : accepted)
    {
        // Starting from program 50 and reso 1.0 means the 3 and 4.5 checked below must come from
        // the block.
        processor->setCurrentProgram (50);
        processor->setParameterRaw (nvl::P::reso, 1.0f);
        restore (rawBlock (text));
        EXPECT_EQ (processor->getCurrentProgram(), 3) << text;
        EXPECT_FLOAT_EQ (value (nvl::P::reso), 4.5f) << text;
    }

    // One deviation anywhere refuses the whole block: a bad child is not skipped while the rest is
    // applied. Most rows set reso to 4 or name program 3, so a partial restore would show up
    // against the 50 and 1.0 set beforehand.
    const char* refused[] = {
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4&amp;\"/></NVL>", // entities the writer never needs
        "<NVL program=\"3\"><PARAM id=\"re&#115;o\" value=\"4\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"&lt;4\"/></NVL>",
        "<NVL program=\"3\"><!-- a note --><PARAM id=\"reso\" value=\"4\"/></NVL>",
        "<NVL program=\"3\"><![CDATA[x]]></NVL>",
        "<NVL program=\"3\">text<PARAM id=\"reso\" value=\"4\"/></NVL>",
        "<NVL program=\"3\" colour=\"red\"/>", // attributes the writer never writes
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4\" unit=\"dB\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\"/></NVL>",
        "<NVL program=\"3\"><PARAM value=\"4\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" id=\"cutoff\" value=\"4\"/></NVL>",
        "<NVL program=\"3\" program=\"4\"/>",
        "<NVL program=\"3\"><OTHER id=\"reso\" value=\"4\"/></NVL>", // children other than ours
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4\"></PARAM></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4\"><PARAM id=\"aA\" value=\"1\"/></PARAM></NVL>",
        "<NVL program=\"3\"><PARAM id=\"r\xc3\xa9so\" value=\"4\"/></NVL>", // names and numbers as the writer writes them
        "<NVL program=\"3\"><PARAM id=\"re so\" value=\"4\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"\" value=\"4\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4x\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\" 4\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"0x10\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"1e\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"1.2.3\"/></NVL>",
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"00000000000000000000000000000000000000000000000000000000000000004\"/></NVL>",
        "<NVL program=\"3.5\"/>",
        "<NVL program=\"three\"/>",
        "<NVL program='3'/>",
        "<NVL program=\"3\"><PARAM id=\"reso\"value=\"4\"/></NVL>",
        "<NVL program=\"3\" version=\"3\"/>", // a later version
        "<NVL program=\"3\"><MIDI mpe=\"2\" programChange=\"0\"/></NVL>", // the MIDI settings as written
        "<NVL program=\"3\"><MIDI mpe=\"1\"/></NVL>",
        "<NVL program=\"3\"><MIDI mpe=\"1\" programChange=\"0\"/><MIDI mpe=\"1\" programChange=\"0\"/></NVL>",
        "<NVL program=\"3\"><LEARN cc=\"20\"/></NVL>",
        "<NVL program=\"3\"><LEARN cc=\"x\" id=\"reso\"/></NVL>",
        "<NVL program=\"3\"><LEARN cc=\"20\" id=\"re so\"/></NVL>",
        "<NVL program=\"3\" version=\"0\"/>",
        "<NVL program=\"3\"></NVLX>", // not one well-formed document
        "<NVL program=\"3\"><PARAM id=\"reso\" value=\"4\"/>",
        "<NVL program=\"3\"/><NVL program=\"4\"/>",
        "<NVL program=\"3\"/>x",
        "<?xml version=\"1.1\"?><NVL program=\"3\"/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NVL program=\"3\"/>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><NVL program=\"3\"/>",
        "<?xml-stylesheet href=\"x\"?><NVL program=\"3\"/>",
        "<NVL program=\"3\"><TUNING kbm=\"eAo=\"/></NVL>", // a tuning: base64 texts with the scale's always there
        "<NVL program=\"3\"><TUNING scl=\"eAo=\" colour=\"cmVk\"/></NVL>",
        "<NVL program=\"3\"><TUNING scl=\"eAo=!\"/></NVL>",
        "<NVL program=\"3\"><TUNING scl=\"e Ao=\"/></NVL>",
        "<NVL program=\"3\"><TUNING scl=\"eAo=\"/><TUNING scl=\"eAo=\"/></NVL>",
        "<NVL program=\"3\"><TUNING scl=\"eAo=\"></TUNING></NVL>",
    };
    for (const auto* text : refused)
    {
        processor->setCurrentProgram (50);
        processor->setParameterRaw (nvl::P::reso, 1.0f);
        // Read after the two setup calls, so a difference afterwards can only come from the
        // restore.
        const int version = processor->programStore().version();
        restore (rawBlock (text));
        EXPECT_EQ (processor->programStore().version(), version) << text;
        EXPECT_EQ (processor->getCurrentProgram(), 50) << text;
        EXPECT_FLOAT_EQ (value (nvl::P::reso), 1.0f) << text;
    }
}

TEST_F (StateFixture, TheBlockIsTheFrameworksXmlContainerWithAllParametersTheProgramAndTheVersion)
{
    processor->setCurrentProgram (12);
    const auto block = save();
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length field counts the text alone: total size minus 4 magic bytes, 4 length bytes and
    // the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "NVL");
    EXPECT_EQ (xml->getIntAttribute ("program", -1), 12);
    // The fallback of -1 makes a missing attribute fail instead of passing for a real number.
    EXPECT_EQ (xml->getIntAttribute ("version", -1), nvl::kStateVersion);
    int parameters = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        parameters += child != nullptr ? 1 : 0;
    // Exactly 61 entries, with each of the 61 ids found below, leaves no room for duplicates or
    // strangers.
    EXPECT_EQ (parameters, 61);
    for (const auto& row : nvl::PARAMS)
    {
        const auto* param = xml->getChildByAttribute ("id", row.id);
        ASSERT_NE (param, nullptr) << row.id;
        // The lookup by id accepts a child of whatever tag, so the tag is checked separately.
        EXPECT_TRUE (param->hasTagName ("PARAM"));
        EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), value (nvl::indexOf (row.id))) << row.id;
    }
}

TEST_F (StateFixture, RestoringBringsBackEveryValueAndTheProgramButNotTheUserPatches)
{
    processor->setCurrentProgram (7);
    processor->setParameterRaw (nvl::P::cutoff, 333.0f);
    processor->setParameterRaw (nvl::P::joyX, 0.1f);
    processor->setParameterRaw (nvl::P::joyY, 0.95f);
    // Writing also makes 40 the current program, which is why the block is expected to name 40 and
    // not 7.
    processor->writeProgram (40, "Mine");
    const auto saved = save();
    // Taken after the edits and the write, so it matches what the block holds.
    const auto before = values();
    const auto fileText = processor->userFile().loadFileAsString();

    processor->setCurrentProgram (12);
    processor->setParameterRaw (nvl::P::joyX, 0.6f);
    // Undoes the user patch after the save. If the block carried patches, restoring it would bring
    // this one back.
    processor->restoreProgram (40);
    const int version = processor->programStore().version();
    restore (saved);

    expectValues (before);
    EXPECT_EQ (processor->getCurrentProgram(), 40);
    EXPECT_EQ (processor->programStore().version(), version + 1);
    EXPECT_FALSE (processor->isUserProgram (40)); // the block holds no user patches
    // The file keeps the content left by restoreProgram: loading a state does not write the old
    // patch back.
    EXPECT_NE (processor->userFile().loadFileAsString(), fileText);
}

TEST_F (StateFixture, TheStandaloneBringsTheLastStateBackAtItsNextStart)
{
    // The wrapper keeps the block as base64 text in its settings and restores it right
    // after constructing the next processor.
    processor->setCurrentProgram (33);
    processor->setParameterRaw (nvl::P::gSpray, 0.77f);
    processor->setParameterRaw (nvl::P::joyY, 0.25f);
    const auto kept = save().toBase64Encoding();
    const auto before = values();

    // The new processor is constructed before the old one is destroyed, since the assignment
    // evaluates its right side first.
    processor = std::make_unique<NvlProcessor> (root);
    // A fresh processor starts at program 0 even on the same folder, so 33 can only come from the
    // block.
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (kept));
    restore (block);
    EXPECT_EQ (processor->getCurrentProgram(), 33);
    expectValues (before);
}

TEST_F (StateFixture, BlockValuesWinOverTheProgramTheyName)
{
    processor->setCurrentProgram (7);
    // An edit on top of program 7. Were the program loaded after the block's values, its own
    // cutoff would replace the 123.
    processor->setParameterRaw (nvl::P::cutoff, 123.0f);
    const auto saved = save();
    processor->setCurrentProgram (0);
    restore (saved);
    EXPECT_EQ (processor->getCurrentProgram(), 7);
    EXPECT_FLOAT_EQ (value (nvl::P::cutoff), 123.0f);
}

TEST_F (StateFixture, ForeignTruncatedAndDamagedBlocksChangeNothing)
{
    processor->setCurrentProgram (9);
    processor->setParameterRaw (nvl::P::reso, 11.0f);
    const auto good = save();
    const auto before = values();
    const int version = processor->programStore().version();

    // Overwrites the length field, low byte first, and leaves the rest alone, so the length
    // disagrees with the data. 0x80000000 becomes the bytes 0, 0, 0, 0x80, a negative number if
    // read as a signed int.
    auto withLength = [&] (juce::uint32 length) {
        auto block = good;
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        bytes[4] = (juce::uint8) length;
        bytes[5] = (juce::uint8) (length >> 8);
        bytes[6] = (juce::uint8) (length >> 16);
        bytes[7] = (juce::uint8) (length >> 24);
        return block;
    };
    // Cuts the block short while its length field still states the full size. A size of 8 leaves
    // just the header.
    auto prefix = [&] (size_t size) { return juce::MemoryBlock (good.getData(), size); };
    auto withMagic = [&] (char c) {
        auto block = good;
        static_cast<char*> (block.getData())[0] = c;
        return block;
    };

    // Damage at different depths: a foreign root, cut or altered framing, then intact framing
    // around text that is not an acceptable document.
    const juce::MemoryBlock cases[] = {
        blockOf ("<OTHER program=\"3\"><PARAM id=\"reso\" value=\"1\"/></OTHER>"),
        prefix (0), prefix (8), prefix (good.getSize() / 2), withMagic ('X'), withLength (0),
        withLength (0x80000000u), rawBlock ("<NVL"), rawBlock ("<NVL program=\"3\""),
        rawBlock ("<NVL program=\"3\"/\xff>"), // broken UTF-8
        rawBlock ("<NVL program=\"3\"><?x?>text</NVL>"), // hangs the framework's parser
        rawBlock ("<!DOCTYPE NVL [<!ENTITY a \"b\">]><NVL program=\"3\"/>"),
    };
    // The processor is not reset between cases, so a change caused by one block would fail that
    // case and the ones after it.
    for (const auto& block : cases)
    {
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (values(), before);
        EXPECT_EQ (processor->getCurrentProgram(), 9);
        EXPECT_EQ (processor->programStore().version(), version);
    }
    // A null pointer with size 0 counts as an empty block and changes nothing.
    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (values(), before);
}

TEST_F (StateFixture, RestoredProgramsAreLimitedAndMissingOrNonFiniteValuesTakeTheirDefaults)
{
    processor->setParameterRaw (nvl::P::joyX, 0.9f);
    // Programs are limited to 0 to 99, so 250 gives 99 and -5 gives 0. The root's name matches in
    // lower case too, and a missing program means 0.
    const std::pair<const char*, int> programs[] = {
        { "<NVL program=\"250\"/>", 99 }, { "<NVL program=\"-5\"/>", 0 }, { "<nvl program=\"42\"/>", 42 }, { "<NVL/>", 0 },
    };
    for (const auto& [xml, program] : programs)
    {
        // Leaves a program that none of the cases expects, so a refused block would be noticed.
        processor->setCurrentProgram (50);
        restore (blockOf (xml));
        EXPECT_EQ (processor->getCurrentProgram(), program) << xml;
    }
    EXPECT_FLOAT_EQ (value (nvl::P::joyX), 0.5f); // no entry: the default

    // Non-finite values take the default, while finite ones outside the range are limited: width 5
    // ends at 2. "1e999" overflows a double. "1e300" fits a double but not a float, so volume
    // takes its default too.
    restore (blockOf ("<NVL program=\"3\">"
                      "<PARAM id=\"cutoff\" value=\"nan\"/><PARAM id=\"reso\" value=\"inf\"/>"
                      "<PARAM id=\"gMix\" value=\"1e999\"/><PARAM id=\"volume\" value=\"1e300\"/>"
                      "<PARAM id=\"aA\" value=\"-inf\"/><PARAM id=\"width\" value=\"5\"/>"
                      "<PARAM id=\"unison\" value=\"2.4\"/><PARAM id=\"nobody\" value=\"1\"/></NVL>"));
    for (int i = 0; i < nvl::kNumParams; ++i)
        EXPECT_TRUE (std::isfinite (value (i))) << nvl::PARAMS[i].id;
    EXPECT_NEAR (value (nvl::P::cutoff), 1800.0f, 0.01f);
    EXPECT_FLOAT_EQ (value (nvl::P::reso), 2.0f);
    EXPECT_FLOAT_EQ (value (nvl::P::gMix), 0.4f);
    EXPECT_FLOAT_EQ (value (nvl::P::volume), 0.7f);
    EXPECT_NEAR (value (nvl::P::aA), 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ (value (nvl::P::width), 2.0f); // limited by its range
    EXPECT_FLOAT_EQ (value (nvl::P::unison), 2.0f); // snapped

    // What the block brought along is written out again.
    const auto again = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (save().getData()) + 8));
    ASSERT_NE (again, nullptr);
    // An id without a row is kept and saved again, so state from a version with more parameters is
    // not lost by passing through this one.
    EXPECT_NE (again->getChildByAttribute ("id", "nobody"), nullptr);
    EXPECT_EQ (again->getIntAttribute ("program"), 3);
}

// The writer and the reader on their own: what one writes the other reads back whole, in the
// framework's own container.
TEST (PluginStateBlock, TheReaderTakesBackWhatTheWriterWritesInTheFrameworksContainer)
{
    nvl::PluginState state;
    state.program = 42;
    // Values are held as text and compared as text, so no rounding can hide a difference. The last
    // id has no row in the table, yet the reader must return it.
    state.parameters = { { "reso", "4.5" }, { "cutoff", "332.9999389648438" }, { "fromLater", "1.0" } };
    state.midi = nvl::PluginState::Midi { true, false, { { 20, "reso" }, { 7, "volume" } } };
    // Line breaks, an empty text and a non-ASCII name: content that must survive being packed into
    // attributes.
    state.tuning = nvl::PluginState::Tuning { "! x.scl\n\n1\n2/1\n", "", "pentatonic \xc3\xa9" };

    juce::MemoryBlock block;
    nvl::writeState (state, block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock framework;
    juce::AudioProcessor::copyXmlToBinary (*xml, framework);
    // The framework parses our block and writes it afresh. Equal bytes mean that the writer
    // matches the framework's layout down to spacing and attribute order.
    EXPECT_EQ (block, framework);

    const auto back = nvl::readState (block.getData(), (int) block.getSize());
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->program, 42);
    ASSERT_EQ (back->parameters.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (back->parameters[i].id, state.parameters[i].id);
        EXPECT_EQ (back->parameters[i].value, state.parameters[i].value);
    }
    ASSERT_TRUE (back->midi.has_value());
    EXPECT_TRUE (back->midi->mpe);
    EXPECT_FALSE (back->midi->programChange);
    EXPECT_EQ (back->midi->learnt, state.midi->learnt);
    ASSERT_TRUE (back->tuning.has_value());
    EXPECT_EQ (back->tuning->scl, state.tuning->scl);
    EXPECT_EQ (back->tuning->kbm, "");
    EXPECT_EQ (back->tuning->name, state.tuning->name);
    // The reader still accepts an empty kbm when one is present, so both spellings mean no map.
    EXPECT_FALSE (xml->getChildByName ("TUNING")->hasAttribute ("kbm")); // an empty text is left out
}

// Learnt controllers count only beside the MIDI settings they belong to.
TEST (PluginStateBlock, LearntControllersWithoutTheMidiSettingsAreNotRead)
{
    const juce::String text ("<NVL program=\"3\" version=\"2\"><LEARN cc=\"20\" id=\"reso\"/></NVL>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
    const auto state = nvl::readState (block.getData(), (int) block.getSize());
    // The document itself is accepted; the learnt entry is dropped without refusing the block.
    ASSERT_TRUE (state.has_value());
    EXPECT_FALSE (state->midi.has_value());
}
