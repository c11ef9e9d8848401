/*
 * Checks where user data is kept and how files left in an older folder reach the newer one, using
 * real files below a temporary HOME. A case plants files with write, then calls
 * nvl::moveFromOldPlace or builds a processor, and looks at both places afterwards. The returned
 * path is the one to use from then on, so it is checked together with the contents on disk. HOME
 * and XDG_DATA_HOME belong to the whole process: the fixture changes them in SetUp and must put
 * them back in TearDown, and cases cannot share a process at the same time.
 */
#include "DataFolder.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace
{
// The data folder follows XDG_DATA_HOME before HOME: without it every processor in these
// tests stays inside the test's own HOME, whatever the developer's session sets.
const bool xdgDataHomeCleared = [] { return unsetenv ("XDG_DATA_HOME") == 0; }();

// A home of the test's own, with XDG_DATA_HOME as each case sets it.
struct FolderFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    // createTempFile only picks an unused name; SetUp makes the folder itself.
    juce::File home = juce::File::createTempFile ("nvl-home");
    // Member initialisers run before SetUp, so this still reads the HOME from outside the test.
    juce::String savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const char* savedXdg = std::getenv ("XDG_DATA_HOME");
    // A copy, because setenv and unsetenv may invalidate the pointer from getenv. After SetUp,
    // savedXdg only tells whether the variable was set.
    juce::String savedXdgText = savedXdg != nullptr ? juce::String (savedXdg) : juce::String();

    void SetUp() override
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_DATA_HOME");
    }
    void TearDown() override
    {
        setenv ("HOME", savedHome.toRawUTF8(), 1);
        if (savedXdg != nullptr)
            setenv ("XDG_DATA_HOME", savedXdgText.toRawUTF8(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
        home.deleteRecursively();
    }

    // An empty name gives the folder itself, which the cases use to list its contents.
    juce::File oldPlace (const char* name) const { return home.getChildFile (".config/Application Support/Quenlor/Nuvolarium").getChildFile (name); }
    juce::File newPlace (const char* name) const { return home.getChildFile (".local/share/Quenlor/Nuvolarium").getChildFile (name); }
    // Makes missing parent folders too. A failed ASSERT leaves this helper but not the calling
    // test.
    static void write (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
};
} // namespace

TEST_F (FolderFixture, TheDataFolderIsXdgDataHomeOrElseTheHomesLocalShare)
{
    // nullptr stands for an unset variable, a different input from one that is set but empty,
    // though both fall back to HOME.
    const std::pair<const char*, juce::File> cases[] = {
        { nullptr, home.getChildFile (".local/share/Quenlor/Nuvolarium") },
        { "", home.getChildFile (".local/share/Quenlor/Nuvolarium") },
        { "relative/data", home.getChildFile (".local/share/Quenlor/Nuvolarium") }, // only absolute paths count
        { "/srv/data", juce::File ("/srv/data/Quenlor/Nuvolarium") },
    };
    for (const auto& [xdg, expected] : cases)
    {
        if (xdg != nullptr)
            setenv ("XDG_DATA_HOME", xdg, 1);
        else
            unsetenv ("XDG_DATA_HOME");
        EXPECT_EQ (nvl::dataFolder(), expected) << (xdg != nullptr ? xdg : "unset");
    }
    EXPECT_EQ (nvl::oldDataFolder(), home.getChildFile (".config/Application Support/Quenlor/Nuvolarium"));
}

TEST_F (FolderFixture, AFileOrFolderMovesFromTheOldPlaceOnceAndNeverOverANewOne)
{
    write (oldPlace ("UserPatches.json"), "old patches");
    EXPECT_EQ (nvl::moveFromOldPlace (oldPlace ("UserPatches.json"), newPlace ("UserPatches.json")), newPlace ("UserPatches.json"));
    EXPECT_EQ (newPlace ("UserPatches.json").loadFileAsString(), "old patches");
    EXPECT_FALSE (oldPlace ("UserPatches.json").exists());

    // One file sits in a subfolder, so the move has to carry a whole tree.
    write (oldPlace ("WebView/local/storage.db"), "page storage");
    write (oldPlace ("WebView/cookies"), "crumbs");
    EXPECT_EQ (nvl::moveFromOldPlace (oldPlace ("WebView"), newPlace ("WebView")), newPlace ("WebView"));
    EXPECT_EQ (newPlace ("WebView/local/storage.db").loadFileAsString(), "page storage");
    EXPECT_EQ (newPlace ("WebView/cookies").loadFileAsString(), "crumbs");
    EXPECT_FALSE (oldPlace ("WebView").exists());
    // The listing is not recursive: the two entries are UserPatches.json and WebView.
    EXPECT_EQ (newPlace ("").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2) << "nothing left half-way";

    // Once there is a new one, an old one (come back from a backup, say) stays where it is.
    write (oldPlace ("UserPatches.json"), "older still");
    EXPECT_EQ (nvl::moveFromOldPlace (oldPlace ("UserPatches.json"), newPlace ("UserPatches.json")), newPlace ("UserPatches.json"));
    EXPECT_EQ (newPlace ("UserPatches.json").loadFileAsString(), "old patches");
    EXPECT_EQ (oldPlace ("UserPatches.json").loadFileAsString(), "older still");

    // Nothing at the old place: the new place, whether or not it exists yet.
    EXPECT_EQ (nvl::moveFromOldPlace (oldPlace ("Nothing"), newPlace ("Nothing")), newPlace ("Nothing"));
    EXPECT_FALSE (newPlace ("Nothing").exists());
}

TEST_F (FolderFixture, AFailedMoveKeepsTheOldFileAndUsesItUntilAMoveSucceeds)
{
    // 6 characters times 1000 make 6000 bytes, well over the 1000-byte limit set below.
    const auto text = juce::String::repeatedString ("patch ", 1000);
    write (oldPlace ("UserPatches.json"), text);

    // The new folder cannot be made: a file stands where it would go.
    write (home.getChildFile (".local/share/Quenlor"), "in the way");
    EXPECT_EQ (nvl::moveFromOldPlace (oldPlace ("UserPatches.json"), newPlace ("UserPatches.json")), oldPlace ("UserPatches.json"));
    EXPECT_EQ (oldPlace ("UserPatches.json").loadFileAsString(), text);
    // Clears the first obstacle, so that the next attempt can fail only because of the size limit.
    ASSERT_TRUE (home.getChildFile (".local/share/Quenlor").deleteFile());

    // The copy stops short, as on a full disk.
    rlimit saved {};
    getrlimit (RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error
    // that the move can handle.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
    small.rlim_cur = 1000;
    setrlimit (RLIMIT_FSIZE, &small);
    const auto used = nvl::moveFromOldPlace (oldPlace ("UserPatches.json"), newPlace ("UserPatches.json"));
    // The limit covers any file this process writes, a redirected test log included, so it is
    // lifted before the first expectation can print.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);
    EXPECT_EQ (used, oldPlace ("UserPatches.json"));
    EXPECT_EQ (oldPlace ("UserPatches.json").loadFileAsString(), text);
    EXPECT_FALSE (newPlace ("UserPatches.json").exists());
    EXPECT_EQ (newPlace ("").findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 0)
        << "no temporary file is left behind";

    // The next start tries again.
    EXPECT_EQ (nvl::moveFromOldPlace (oldPlace ("UserPatches.json"), newPlace ("UserPatches.json")), newPlace ("UserPatches.json"));
    EXPECT_EQ (newPlace ("UserPatches.json").loadFileAsString(), text);
    EXPECT_FALSE (oldPlace ("UserPatches.json").exists());
}

TEST_F (FolderFixture, ThePlugInFindsTheUserPatchesTheEarlierVersionKeptAndSavesInTheNewPlace)
{
    write (oldPlace ("UserPatches.json"), R"({"patches": {"5": {"name": "From before"}}})");
    // The old file has to be there first: the name is asked for straight after construction, with
    // no load call between.
    NvlProcessor processor;
    EXPECT_EQ (processor.getProgramName (5), "From before");
    EXPECT_EQ (processor.userFile(), newPlace ("UserPatches.json"));
    EXPECT_FALSE (oldPlace ("UserPatches.json").exists());
    processor.writeProgram (6, "Now");
    // Saving program 6 must carry along program 5, which came from the moved file.
    EXPECT_TRUE (newPlace ("UserPatches.json").loadFileAsString().contains ("From before"));
    EXPECT_TRUE (newPlace ("UserPatches.json").loadFileAsString().contains ("Now"));
}
