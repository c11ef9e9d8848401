// The built VST3 as a VST3 host sees it, through the format's own interfaces only: the maker's
// details, choices and stepped parameters with their step counts and labels, and text typed into
// a parameter's field.
#define INIT_CLASS_IID // this file defines the interface ids it uses
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
// Goes code unit by code unit up to the terminating zero. Anything from 128 up becomes '?', so an
// unexpected character shows as a plain mismatch in the test output.
std::string ascii (const Vst::TChar* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result += *text < 128 ? (char)*text : '?';
    return result;
}

// Widens byte by byte, so it suits ASCII text only. strlen leaves the terminator out, hence the
// zero pushed at the end; the caller must keep the vector alive while its data pointer is in use.
std::vector<Vst::TChar> wide (const char* text)
{
    std::vector<Vst::TChar> result (text, text + std::strlen (text));
    result.push_back (0);
    return result;
}

// One instance, created and connected the way hosts do it; kept for the whole suite.
class Vst3Plugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite ()
    {
        // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, rather than
        // at some later call. RTLD_LOCAL keeps the plug-in's symbols from serving other libraries.
        module = dlopen (NVL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror ();
        // The entry function gets the library handle and must run before the factory is asked for.
        // A module without one is accepted.
        if (auto entry = (bool (*) (void*))dlsym (module, "ModuleEntry"))
            entry (module);
        auto getFactory = (IPluginFactory * (*)()) dlsym (module, "GetPluginFactory");
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory ();
        // The processing part and the controller are separate classes, told apart by their
        // category text, so both have to be found and created here.
        for (int32 i = 0; i < factory->countClasses (); ++i)
        {
            PClassInfo info;
            factory->getClassInfo (i, &info);
            if (std::strcmp (info.category, "Audio Module Class") == 0)
                factory->createInstance (info.cid, Vst::IComponent::iid, (void**)&component);
            if (std::strcmp (info.category, "Component Controller Class") == 0)
                factory->createInstance (info.cid, Vst::IEditController::iid, (void**)&controller);
        }
        ASSERT_NE (component, nullptr);
        ASSERT_NE (controller, nullptr);
        component->initialize (nullptr);
        controller->initialize (nullptr);
        // queryInterface hands out a counted reference, which is why the teardown releases these
        // two pointers as well as the objects themselves.
        component->queryInterface (Vst::IConnectionPoint::iid, (void**)&componentPoint);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**)&controllerPoint);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        // Each call tells one side about the other, so a two-way link takes both.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // Undoes the set-up backwards: unlink, release the connection points, terminate each object
    // before its last release, then drop the factory. The null checks matter because a failed
    // assertion can end the set-up halfway.
    static void TearDownTestSuite ()
    {
        // The module stays loaded: the framework inside it keeps threads until the process ends.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
            componentPoint->release ();
            controllerPoint->release ();
        }
        if (controller != nullptr)
        {
            controller->terminate ();
            controller->release ();
        }
        if (component != nullptr)
        {
            component->terminate ();
            component->release ();
        }
        if (factory != nullptr)
            factory->release ();
    }

    static Vst::ParameterInfo info (int32 index)
    {
        // Zeroed first because the call's result is ignored: an index that is refused then leaves
        // a blank title instead of stack garbage.
        Vst::ParameterInfo result{};
        controller->getParameterInfo (index, result);
        return result;
    }

    static std::string text (Vst::ParamID id, double normalised)
    {
        Vst::String128 result{};
        controller->getParamStringByValue (id, normalised, result);
        return ascii (result);
    }

    // Static because the framework builds a new fixture object for each test, while the plug-in is
    // loaded once.
    static inline void* module = nullptr;
    static inline IPluginFactory* factory = nullptr;
    static inline Vst::IComponent* component = nullptr;
    static inline Vst::IEditController* controller = nullptr;
    static inline Vst::IConnectionPoint* componentPoint = nullptr;
    static inline Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace

TEST_F (Vst3Plugin, TheFactoryNamesTheMakerAndNoUrlOrEmailItDoesNotHave)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quenlor");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
}

TEST_F (Vst3Plugin, ChoicesAndSteppedParametersAreSteppedWithTheirLabels)
{
    struct Case
    {
        int32 index;
        const char* name;
        std::vector<std::string> labels; // empty: a continuous parameter
    };
    // The first number is a position in the controller's list, not a parameter id; the id is read
    // from the info found there.
    const Case cases[] = {
        {0, "Osc A wave", {"Saw", "Square", "Triangle", "Sine"}},
        {1, "Osc A octave", {"-2", "-1", "0", "+1", "+2"}},
        {8, "Unison voices", {"1", "2", "3", "4"}},
        {14, "Ring modulator wave", {"Sine", "Triangle", "Square"}},
        {17, "Filter mode", {"Low-pass 24 dB", "Band-pass", "High-pass 24 dB"}},
        {36,
         "Grain source",
         {"SATB choir", "Breathy choir", "Solo voice", "Glass", "Tuned breath", "Strings", "Moving spectrum"}},
        {51, "Chorus", {"Off", "I", "II", "III"}},
        {18, "Cutoff", {}},
        {2, "Osc A level", {}},
    };
    for (const auto& c : cases)
    {
        const auto param = info (c.index);
        EXPECT_EQ (ascii (param.title), c.name);
        // The step count is one less than the number of choices: four waves give 3, and a
        // continuous parameter gives 0.
        EXPECT_EQ (param.stepCount, c.labels.empty () ? 0 : (int32)c.labels.size () - 1) << c.name;
        std::vector<std::string> labels;
        // Steps are spread evenly over 0 to 1, so five octaves are read at 0, 0.25, 0.5, 0.75 and
        // 1. The check for empty labels also avoids dividing by a step count of 0.
        for (int32 step = 0; !c.labels.empty () && step <= param.stepCount; ++step)
            labels.push_back (text (param.id, (double)step / param.stepCount));
        EXPECT_EQ (labels, c.labels) << c.name;
    }
    const auto semitones = info (5);
    EXPECT_EQ (semitones.stepCount, 24);
    // Step 19 of 24 reads +7, which fits one semitone per step counted from -12.
    EXPECT_EQ (text (semitones.id, 19.0 / 24.0), "+7 st");
}

TEST_F (Vst3Plugin, TextTypedIntoAFieldSetsTheValueItSays)
{
    struct Case
    {
        int32 index;
        const char* typed;
        const char* shown;
    };
    // Besides text in the display's own form, this covers a number without its unit (440) and one
    // beyond the range, where 99 kHz ends up at the 18 kHz limit.
    const Case cases[] = {
        {18, "1.8 kHz", "1.8 kHz"},
        {18, "440", "440 Hz"},
        {26, "120 ms", "120 ms"},
        {2, "70 %", "70 %"},
        {0, "Triangle", "Triangle"},
        {5, "+7 st", "+7 st"},
        {8, "2", "2"},
        {18, "99 kHz", "18 kHz"},
    };
    for (const auto& c : cases)
    {
        const auto param = info (c.index);
        // Starts outside the 0 to 1 range, so the value checked below has to come from the parser.
        Vst::ParamValue normalised = -1.0;
        auto typed = wide (c.typed);
        ASSERT_EQ (controller->getParamValueByString (param.id, typed.data (), normalised), kResultTrue) << c.typed;
        EXPECT_EQ (text (param.id, normalised), c.shown) << c.typed;
    }
}
