// Fails if anything allocates, frees memory or takes a lock inside processBlock. The global
// allocation functions and the lock functions of the threads library are replaced for this
// binary and count calls made while the flag is up; the lock functions then call the real ones.

#include "editor/EditorBridge.h"
#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace
{
thread_local bool insideProcessBlock = false;
std::atomic<int> allocationsInside { 0 };

void* allocate (std::size_t size)
{
    if (insideProcessBlock)
        allocationsInside.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (insideProcessBlock)
        allocationsInside.fetch_add (1);
    const auto a = static_cast<std::size_t> (alignment);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (insideProcessBlock && p != nullptr)
        allocationsInside.fetch_add (1);
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace
{
std::atomic<int> locksInside { 0 };

// The next definition of a function of the threads library after this binary's own, looked up
// once into a constant-initialised slot: a guarded static could itself take a lock.
template <typename Function>
Function real (std::atomic<Function>& slot, const char* name)
{
    Function f = slot.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_relaxed);
    }
    return f;
}

// Plain pointer types: the library's declarations carry attributes a template argument drops.
using MutexFn = int (*) (pthread_mutex_t*);
using TimedMutexFn = int (*) (pthread_mutex_t*, const struct timespec*);
using RwLockFn = int (*) (pthread_rwlock_t*);
using SpinFn = int (*) (pthread_spinlock_t*);
using SemFn = int (*) (sem_t*);

void noteLock() noexcept
{
    if (insideProcessBlock)
        locksInside.fetch_add (1);
}
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    static std::atomic<MutexFn> next { nullptr };
    noteLock();
    return real (next, "pthread_mutex_lock") (m);
}
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static std::atomic<MutexFn> next { nullptr };
    noteLock();
    return real (next, "pthread_mutex_trylock") (m);
}
int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
{
    static std::atomic<TimedMutexFn> next { nullptr };
    noteLock();
    return real (next, "pthread_mutex_timedlock") (m, t);
}
int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static std::atomic<RwLockFn> next { nullptr };
    noteLock();
    return real (next, "pthread_rwlock_rdlock") (l);
}
int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static std::atomic<RwLockFn> next { nullptr };
    noteLock();
    return real (next, "pthread_rwlock_wrlock") (l);
}
int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
{
    static std::atomic<RwLockFn> next { nullptr };
    noteLock();
    return real (next, "pthread_rwlock_tryrdlock") (l);
}
int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
{
    static std::atomic<RwLockFn> next { nullptr };
    noteLock();
    return real (next, "pthread_rwlock_trywrlock") (l);
}
int pthread_spin_lock (pthread_spinlock_t* l)
{
    static std::atomic<SpinFn> next { nullptr };
    noteLock();
    return real (next, "pthread_spin_lock") (l);
}
int sem_wait (sem_t* s)
{
    static std::atomic<SemFn> next { nullptr };
    noteLock();
    return real (next, "sem_wait") (s);
}
}

namespace
{
struct RealtimeFixture : ::testing::Test, ProcessorRig
{
    // The blocks here come as fast as they can be made, as from a host rendering offline,
    // where the reverb may wait for its tail. What is checked is a live host's audio thread,
    // so the processor's clock says every block took a whole second.
    RealtimeFixture()
    {
        inside (*processor).hostPace.clock = [] () noexcept {
            static double seconds = 0.0;
            return seconds += 1.0;
        };
    }

    // The rig's block, with the allocation and lock counters watching the call alone.
    void block (int samples = 512)
    {
        buffer.setSize (2, samples, false, false, true);
        insideProcessBlock = true;
        processor->processBlock (buffer, midi);
        insideProcessBlock = false;
        midi.clear();
    }
};
} // namespace

TEST_F (RealtimeFixture, ProcessBlockNeverAllocatesAcrossNotesStealingHoldPanicParameterProgramAndTuningChanges)
{
    processor->prepareToPlay (48000.0, 512);
    midi.ensureSize (4096);
    allocationsInside = 0;
    locksInside = 0;

    for (int round = 0; round < 3; ++round)
    {
        for (int k = 0; k < 12; ++k) // more notes than voices: stealing and slot reuse
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + k, (juce::uint8) (40 + 5 * k)), k * 7);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 100);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 200);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 20), 300);
        block();

        processor->pageNoteOn (72, 100);
        processor->setHoldRequested (true);
        block (300);
        processor->pageNoteOff (72);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 10);
        block (17);
        processor->setHoldRequested (false);
        block();

        processor->setParameterRaw (nvl::P::unison, float (2 + round)); // up to four in the last round
        processor->setParameterRaw (nvl::P::ringAmt, 0.5f * float (round));
        processor->setParameterRaw (nvl::P::noise, 0.3f * float (round % 2));
        processor->setParameterRaw (nvl::P::fType, float (round));
        processor->setParameterRaw (nvl::P::cutoff, 200.0f * float (round + 1));
        block (100);
        // Program changes and a restored state between blocks, while notes sound.
        processor->setCurrentProgram (round * 37 + 2);
        block (100);
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        processor->setCurrentProgram (99 - round);
        block (100);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        // New tunings while notes sound, the first taken before the second arrives and one not.
        processor->loadTuningScale ("Fifths\n2\n3/2\n2/1\n", "fifths");
        block (64);
        processor->loadTuningMap ("2\n0\n127\n60\n60\n261.6256\n2\n0\nx\n");
        processor->resetTuning();
        for (int k = 0; k < 4; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + k, (juce::uint8) 90), 0);
        block (2000); // longer than promised
        processor->requestPanic();
        block();
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 5);
        block (0);
        block (64);
    }
    for (int i = 0; i < 400; ++i)
        block(); // long enough for every release to finish and the voices to be reaped

    EXPECT_EQ (allocationsInside.load(), 0);
    EXPECT_EQ (locksInside.load(), 0);
}

TEST_F (RealtimeFixture, MpeNotesLearntControllersAndProgramChangesNeverAllocateInProcessBlock)
{
    processor->prepareToPlay (48000.0, 512);
    processor->setMpe (true);
    processor->setProgramChange (true);
    processor->learnController (nvl::P::cutoff);
    midi.ensureSize (8192);
    allocationsInside = 0;
    locksInside = 0;

    for (int round = 0; round < 3; ++round)
    {
        // Zone configuration and bend range, then notes on every member channel with expression.
        for (const auto& [cc, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, 15 - round }, { 100, 0 }, { 6, 24 } })
            midi.addEvent (juce::MidiMessage::controllerEvent (1, cc, value), 0);
        for (int channel = 2; channel <= 16; ++channel)
        {
            midi.addEvent (juce::MidiMessage::noteOn (channel, 40 + channel, (juce::uint8) 100), channel);
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, 1000 * channel), 100 + channel);
            midi.addEvent (juce::MidiMessage::channelPressureChange (channel, 8 * channel), 200 + channel);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 74, 7 * channel), 300 + channel);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 20 + channel, 60), 400 + channel);
        }
        midi.addEvent (juce::MidiMessage::programChange (1, 10 * round), 500);
        block();
        // More controller moves than the hand-over holds: the overflow is dropped, not waited on.
        for (int k = 0; k < 1500; ++k)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 30, k % 128), k % 512);
        block();
        for (int channel = 2; channel <= 16; ++channel)
            midi.addEvent (juce::MidiMessage::noteOff (channel, 40 + channel), channel);
        block();
        processor->takeMidiFromAudio(); // the message thread's share, between blocks
        block (100);
    }
    processor->setMpe (false);
    block();

    EXPECT_EQ (allocationsInside.load(), 0);
    EXPECT_EQ (locksInside.load(), 0);
}

TEST_F (RealtimeFixture, EffectsReverbSwapsAndANewRateNeverAllocateInProcessBlock)
{
    const std::pair<int, float> busy[] = { { nvl::P::chorus, 3 }, { nvl::P::dMix, 0.8f }, { nvl::P::dFb, 0.9f },
                                           { nvl::P::dTime, 0.05f }, { nvl::P::rMix, 1 }, { nvl::P::width, 2 },
                                           { nvl::P::gTone, 18000 }, { nvl::P::joyX, 0.7f },
                                           { nvl::P::rSize, 7 } };
    for (auto [index, value] : busy)
        processor->setParameterRaw (index, value);
    processor->prepareToPlay (48000.0, 512);
    midi.ensureSize (4096);
    allocationsInside = 0;
    locksInside = 0;

    // Plays until the reverb holds a response of the given length, the worker building meanwhile.
    // A loaded machine can make the worker's builds slow: the wait is bounded in time, not blocks.
    auto playUntilLoaded = [this] (int length, int samples) {
        const double giveUp = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (inside (*processor).engine.reverb().currentLength() != length && juce::Time::getMillisecondCounterHiRes() < giveUp)
        {
            block (samples);
            juce::Thread::sleep (1);
        }
        EXPECT_EQ (inside (*processor).engine.reverb().currentLength(), length);
    };

    for (int k = 0; k < 8; ++k)
        midi.addEvent (juce::MidiMessage::noteOn (1, 50 + 3 * k, (juce::uint8) 100), k);
    playUntilLoaded (864 + 7 * 48000, 512);

    processor->setParameterRaw (nvl::P::rSize, 3.0f);
    processor->timerCallback();
    processor->setParameterRaw (nvl::P::rSize, 16.0f);
    processor->timerCallback(); // offered before the audio thread took the 3 s one
    playUntilLoaded (864 + 16 * 48000, 512);
    processor->setParameterRaw (nvl::P::rSize, 1.0f);
    processor->timerCallback();
    playUntilLoaded (864 + 48000, 37);

    processor->prepareToPlay (96000.0, 256);
    for (int k = 0; k < 8; ++k)
        midi.addEvent (juce::MidiMessage::noteOn (1, 50 + 3 * k, (juce::uint8) 100), k);
    playUntilLoaded (1728 + 96000, 256);
    for (int i = 0; i < 200; ++i)
        block (256);

    EXPECT_EQ (allocationsInside.load(), 0);
    EXPECT_EQ (locksInside.load(), 0);
}

TEST_F (RealtimeFixture, GrainsNeverAllocateWhileSourcesBecomeReadyOrTheRateChangesMidBuild)
{
    // Low rates keep the builds short; the audio runs while the worker fills the sets.
    processor->setParameterRaw (nvl::P::gDens, 60.0f);
    processor->setParameterRaw (nvl::P::gSize, 40.0f);
    processor->setParameterRaw (nvl::P::joyX, 1.0f);
    processor->prepareToPlay (8000.0, 256);
    midi.ensureSize (4096);
    allocationsInside = 0;
    locksInside = 0;

    auto playWhileBuilding = [&] (const nvl::SourceSet& set) {
        for (int k = 0; k < 6; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 7 * k, (juce::uint8) 100), k);
        int blocks = 0;
        for (; ! set.allReady() && blocks < 4000; ++blocks)
        {
            processor->setParameterRaw (nvl::P::gSrc, float (blocks % 7));
            block (256);
            juce::Thread::sleep (1);
        }
        for (int b = 0; b < 40; ++b)
        {
            processor->setParameterRaw (nvl::P::gSrc, float (b % 7));
            block (256);
        }
        return blocks;
    };

    EXPECT_GT (playWhileBuilding (*inside (*processor).builds.currentSources()), 0);
    processor->prepareToPlay (11025.0, 256); // audio stopped, as the framework promises
    processor->prepareToPlay (16000.0, 256); // queued behind the 11025 Hz build
    playWhileBuilding (*inside (*processor).builds.currentSources());
    processor->waitForBackgroundWork();

    EXPECT_EQ (allocationsInside.load(), 0);
    EXPECT_EQ (locksInside.load(), 0);
    EXPECT_GT (inside (*processor).engine.feed().grainsStarted.load(), 100);
}

TEST_F (RealtimeFixture, ABurstOfPageCommandsIsPlayedWithoutAllocating)
{
    struct NoPage : nvl::PageEmitter
    {
        void emit (const juce::String&, const juce::var&, nvl::Delivery) override {}
    } page;
    nvl::EditorBridge bridge (processor->editorPort(), page);
    processor->prepareToPlay (48000.0, 512);
    block(); // the first block may settle framework state
    allocationsInside = 0;
    locksInside = 0;

    auto send = [&bridge] (const juce::String& json) { bridge.handleCommand (juce::JSON::parse (json)); };
    for (int round = 0; round < 3; ++round)
    {
        // Every key at once, as a page could send them between two blocks.
        for (int note = 0; note < 128; ++note)
            send ("{\"type\":\"note\",\"n\":" + juce::String (note) + ",\"vel\":0.8,\"on\":true}");
        send ("{\"type\":\"hold\",\"on\":true}");
        for (int i = 0; i < 200; ++i)
            send ("{\"type\":\"param\",\"id\":\"cutoff\",\"value\":" + juce::String (100 + 50 * i) + "}");
        block();
        for (int note = 0; note < 128; ++note)
            send ("{\"type\":\"note\",\"n\":" + juce::String (note) + ",\"on\":false}");
        send ("{\"type\":\"panic\"}");
        send ("{\"type\":\"hold\",\"on\":false}");
        block();
        block (64);
    }
    EXPECT_EQ (allocationsInside.load(), 0);
    EXPECT_EQ (locksInside.load(), 0);
}

TEST_F (RealtimeFixture, TheDetectorNoticesAnAllocation)
{
    insideProcessBlock = true;
    auto* p = new int (3);
    delete p;
    insideProcessBlock = false;
    EXPECT_EQ (allocationsInside.exchange (0), 2);
}

TEST_F (RealtimeFixture, TheDetectorNoticesALock)
{
    std::mutex mutex;
    juce::CriticalSection section;
    insideProcessBlock = true;
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    {
        const juce::ScopedLock lock (section);
    }
    insideProcessBlock = false;
    EXPECT_GE (locksInside.exchange (0), 2);
}
