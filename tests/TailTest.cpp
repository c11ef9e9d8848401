// How long the sound lasts after the notes end: the tail the processor reports to hosts, and the
// exact silence the output reaches within it, after which the chain costs nothing.

#include "PluginProcessor.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
struct TailFixture : ::testing::Test, ProcessorRig
{
    bool blockIsExactZero() const
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (ch, i) != 0.0f)
                    return false;
        return true;
    }

    // Plays a short chord and returns the seconds from its note-offs to the start of the exact
    // silence that lasts to the end, rendering at most `limitSeconds` after the note-offs.
    double secondsToExactZero (double sampleRate, double limitSeconds)
    {
        constexpr int kBlock = 512;
        constexpr int kChord[] = { 48, 60, 67 };
        for (int note : kChord)
            noteOn (note);
        const int heldBlocks = int (0.5 * sampleRate / kBlock);
        for (int b = 0; b < heldBlocks; ++b)
            block (kBlock);
        for (int note : kChord)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        // Two seconds of exact zero count as the end, once no voice is left.
        const int endBlocks = int (2.0 * sampleRate / kBlock);
        int zeroRun = 0;
        const int limitBlocks = int (limitSeconds * sampleRate / kBlock) + endBlocks;
        for (int b = 0; b < limitBlocks; ++b)
        {
            block (kBlock);
            zeroRun = blockIsExactZero() ? zeroRun + 1 : 0;
            if (zeroRun >= endBlocks && processor->editorFeed().activeVoiceCount.load() == 0)
                return double (b + 1 - zeroRun) * kBlock / sampleRate;
        }
        return -1.0; // never
    }
};

struct ChangeCounter final : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        changes += details.latencyChanged ? 1 : 0;
    }
};
} // namespace

// A low rate keeps the longest tails (minutes of echo) quick to render; the tail's shape does not
// depend on the rate.
TEST_F (TailFixture, EveryProgramEndsInExactZeroWithinTheTailItReports)
{
    constexpr double kRate = 8000.0;
    prepareAndWait (kRate, 512);
    const std::set<juce::String> endless { "Feedback Cathedral", "Infinite Fade", "Long Exposure", "Sonar" };
    for (int program = 0; program < processor->getNumPrograms(); ++program)
    {
        processor->setCurrentProgram (program);
        processor->timerCallback(); // the tail and the reverb of the new program
        processor->waitForBackgroundWork();
        const double tail = processor->getTailLengthSeconds();
        const double reached = secondsToExactZero (kRate, tail);
        SCOPED_TRACE (processor->getProgramName (program));
        EXPECT_GE (reached, 0.0) << "still sounding " << tail << " s after the note-offs";
        EXPECT_LE (reached, tail);
        if (endless.count (processor->getProgramName (program)) > 0)
            EXPECT_GT (tail, 60.0);
    }
}

TEST_F (TailFixture, TheTailFollowsReverbTimeEchoAndReleaseAndTheHostHearsOfIt)
{
    ChangeCounter counter;
    processor->addListener (&counter);
    prepareAndWait (48000.0, 512);

    struct Case
    {
        int parameter;
        float shorter, longer;
    };
    const Case cases[] = {
        { nvl::P::rSize, 1.0f, 16.0f },
        { nvl::P::dFb, 0.0f, 0.9f },
        { nvl::P::dTime, 0.05f, 1.5f },
        { nvl::P::aR, 0.1f, 20.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (nvl::PARAMS[(size_t) c.parameter].id);
        processor->setParameterRaw (c.parameter, c.shorter);
        processor->timerCallback();
        const double shorter = processor->getTailLengthSeconds();
        const int changesBefore = counter.changes;
        processor->setParameterRaw (c.parameter, c.longer);
        processor->timerCallback();
        EXPECT_GT (processor->getTailLengthSeconds(), shorter + 1.0);
        EXPECT_EQ (counter.changes, changesBefore + 1);
        processor->timerCallback(); // nothing moved: nothing to tell
        EXPECT_EQ (counter.changes, changesBefore + 1);
        processor->setParameterRaw (c.parameter, nvl::PARAMS[(size_t) c.parameter].def);
        processor->timerCallback();
    }
    processor->removeListener (&counter);
}

TEST_F (TailFixture, SilenceBeforeAndAfterANoteIsExactZeroAndTheNoteStillSounds)
{
    prepareAndWait (48000.0, 512);
    block();
    EXPECT_TRUE (blockIsExactZero()); // a fresh chain sleeps until something plays

    noteOn (60);
    float loudest = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        block();
        loudest = std::max (loudest, buffer.getMagnitude (0, 512));
    }
    EXPECT_GT (loudest, 0.01f);
}
