/*
 * Carries commands from the page to the processor and state, parameter changes and scope data back
 * to it. handleCommand checks each command object, calls the port and, where the page needs an
 * answer, sends the resulting state at once. Periodic traffic comes from tick, which stays silent
 * until the page has sent its ready command. Tick finds out what to send by comparing the port's
 * version counters and raw values with those remembered at the last send, so a send has to update
 * what it remembers or the same data goes out again. Scope frames and the shorter notes-and-counts
 * events share one grain rate and one read index into the grain ring.
 */
#include "EditorBridge.h"

#include "PageProtocol.h"
#include "ProgramStore.h"
#include "UserPatchFile.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace nvl
{
namespace
{
// Points lie two samples apart, so 160 of them span 320 samples of the ring.
constexpr int kScopePoints = 160;
constexpr int kScopeLookBack = EditorFeed::kScopeSize - 2 * kScopePoints; // 320 samples behind
constexpr int kNamesPerEvent = 10;
constexpr int kMaxIdLength = 32;

// The float product rounded to the nearest integer, halves to even; garbage reads as 0.
long roundedProduct (float value, float scale)
{
    // Halves to even follows from the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    const float product = value * scale;
    // Finite inputs can still overflow to infinity here, and lrint has no defined result for
    // infinity or NaN.
    if (! std::isfinite (product))
        return 0;
    // The bounds fit a 32-bit long, so the result is the same where long is that small.
    return std::lrint (juce::jlimit (-1.0e9f, 1.0e9f, product));
}

void appendInt (std::string& out, long value)
{
    // The longest 64-bit value takes 20 characters with its sign, so text and terminator fit and
    // length is never a truncated count.
    char text[24];
    const int length = std::snprintf (text, sizeof text, "%ld", value);
    out.append (text, (size_t) length);
}

// A missing property is 0, as the page's absent values read; other non-numbers make the command
// invalid. Only finite numbers within the float range count.
bool readNumber (const juce::var& value, double& result)
{
    if (value.isVoid() || value.isUndefined())
        result = 0.0;
    else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        result = (double) value;
    else
        return false;
    // The float bound lets setParameter narrow the double to float without overflow.
    return std::isfinite (result) && std::abs (result) <= (double) FLT_MAX;
}

// The fraction is cut off, so 2.7 reads as 2; a missing value reads as 0. The range is checked
// before the cast because converting an out-of-range double to int is undefined.
bool readInt (const juce::var& value, int& result)
{
    double number = 0.0;
    if (! readNumber (value, number) || std::abs (number) > (double) std::numeric_limits<int>::max())
        return false;
    result = (int) number;
    return true;
}

// A missing property reads as false and a number other than 0 as true; a string, even "true", is
// refused and leaves result untouched.
bool readBool (const juce::var& value, bool& result)
{
    double number = 0.0;
    if (! readNumber (value, number))
        return false;
    result = number != 0.0;
    return true;
}

// Callers take a negative result as no parameter: most drop the command, while learn passes it on
// to stop listening.
int parameterIndex (const juce::var& id)
{
    if (! id.isString())
        return -1;
    const auto& text = id.toString();
    if (text.length() > kMaxIdLength)
        return -1;
    return indexOf (text.toRawUTF8());
}

juce::var makeObject()
{
    // The var holds a counted reference, so the object lives until the last var naming it is gone.
    return juce::var (new juce::DynamicObject());
}
} // namespace

// Each sample in two characters of the base64 alphabet: the sample in steps of 1/2047 of full
// scale (finer than the display shows at its largest magnification), offset to 0..4095, high six
// bits first. 640 characters a frame, a third of the same points written out as decimals, so a
// whole frame travels to the page in one small message.
constexpr char kScopeDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr float kScopeSteps = 2047.0f;

void appendScopeSample (std::string& out, float sample)
{
    // The clamp keeps both digit indices within 0..63, also for samples beyond full scale. Silence
    // gives 2048, digits 32 and 0, "gA"; 0.5 gives 1023.5, rounded to 1024, then 3072, digits 48
    // and 0, "wA"; 1.0 gives 4095, "//".
    const long step = juce::jlimit (-2048L, 2047L, roundedProduct (sample, kScopeSteps)) + 2048;
    out += kScopeDigits[(step >> 6) & 63];
    out += kScopeDigits[step & 63];
}

std::string formatScopePoints (const EditorFeed& feed, int writePos)
{
    std::string out;
    out.reserve (4 * kScopePoints);
    for (int i = 0; i < kScopePoints; ++i)
    {
        // Adding the ring size less 320 steps back 320 samples without a negative operand for the
        // remainder. With writePos 0 the first point is at size - 320 and the last at size - 2.
        const auto k = (size_t) ((writePos + kScopeLookBack + 2 * i) % EditorFeed::kScopeSize);
        appendScopeSample (out, feed.scopeL[k].load (std::memory_order_relaxed));
        appendScopeSample (out, feed.scopeR[k].load (std::memory_order_relaxed));
    }
    return out;
}

// Position goes out in hundredths and duration in thousandths, so no decimal points travel: x 0.5,
// y 0.25 and dur 0.125 become "50,25,125;".
void appendGrainEvent (std::string& out, const GrainEvent& event)
{
    appendInt (out, roundedProduct (event.x, 100.0f));
    out += ',';
    appendInt (out, roundedProduct (event.y, 100.0f));
    out += ',';
    appendInt (out, roundedProduct (event.dur, 1000.0f));
    out += ';';
}

// Notes are listed in ascending order, 60 and 64 giving "60,64,", so the same held keys give the
// same string. sendNotesAndCounts relies on that to detect a change.
std::string formatHeldNotes (const std::array<std::atomic<bool>, 128>& heldNotes)
{
    std::string out;
    for (int note = 0; note < 128; ++note)
        if (heldNotes[(size_t) note].load (std::memory_order_relaxed))
        {
            appendInt (out, note);
            out += ',';
        }
    return out;
}

EditorBridge::EditorBridge (EditorPort& processor, PageEmitter& emitter) : port (processor), page (emitter)
{
    // NaN marks a value not sent yet: it compares as changed until a real value replaces it.
    lastSent.fill (std::numeric_limits<float>::quiet_NaN());
}

// --- Commands ----------------------------------------------------------------------------------

void EditorBridge::handleCommand (const juce::var& command)
{
    // Indexing by name below is meaningful only for an object; arrays, strings and numbers end
    // here.
    if (command.getDynamicObject() == nullptr)
        return;
    const auto& type = command["type"];
    if (! type.isString())
        return;
    const auto name = type.toString();

    if (name == protocol::cmd::ready)
    {
        // From here on tick may send. A page that loads again and repeats the command gets the
        // full state again.
        pageReady = true;
        sendState();
    }
    else if (name == protocol::cmd::param)
        setParameter (command);
    else if (name == protocol::cmd::gesture)
        gesture (command);
    else if (name == protocol::cmd::note)
        note (command);
    else if (name == protocol::cmd::hold)
    {
        bool on = false;
        if (readBool (command["on"], on))
            port.setHold (on);
    }
    else if (name == protocol::cmd::panic)
        port.panic();
    else if (name == protocol::cmd::loadProgram)
    {
        int index = 0;
        if (! readInt (command["index"], index))
            return;
        port.loadProgram (index);
        // The answer also records the current state version, so a change already counted by the
        // port is not sent a second time by the next tick.
        sendState();
    }
    else if (name == protocol::cmd::writeProgram)
    {
        int index = 0;
        const auto& nameValue = command["name"];
        // The name may be left out, in which case the port receives an empty string; a name of
        // another type refuses the whole command.
        const bool nameValid = nameValue.isVoid() || nameValue.isUndefined() || nameValue.isString();
        if (! readInt (command["index"], index) || index < 0 || index >= kNumPrograms || ! nameValid
            || nameValue.toString().length() > kMaxProgramNameLength)
            return;
        port.writeProgram (index, nameValue.toString());
        sendState();
    }
    else if (name == protocol::cmd::restoreProgram)
    {
        int index = 0;
        if (! readInt (command["index"], index) || index < 0 || index >= kNumPrograms)
            return;
        port.restoreProgram (index);
        sendState();
    }
    else if (name == protocol::cmd::favourites)
        setFavourites (command);
    else if (name == protocol::cmd::midiOptions)
        midiOptions (command);
    else if (name == protocol::cmd::learn)
    {
        // No id, or one that names no parameter, stops listening.
        port.learnController (parameterIndex (command["id"]));
        sendMidiSettings();
    }
    else if (name == protocol::cmd::forget)
    {
        const int index = parameterIndex (command["id"]);
        // Unlike learn, where no parameter has a meaning of its own, forget does nothing without a
        // known one.
        if (index < 0)
            return;
        port.forgetController (index);
        sendMidiSettings();
    }
    else if (name == protocol::cmd::scopeShown)
    {
        bool on = false;
        // A repeat of the current state must not restart the idle count or force another notes
        // event.
        if (! readBool (command["on"], on) || on == scopeShown)
            return;
        scopeShown = on;
        idleTicks = 0; // a scope shown again gets a picture even when nothing plays
        lastNotes.clear();
        lastVoices = lastGrainsPerSecond = -1; // a scope hidden gets the notes and counts at once
    }
    else if (name.startsWith ("tuning"))
        tuningCommand (name, command);
}

// Each switch the command names is set; a switch it leaves out keeps its state.
void EditorBridge::midiOptions (const juce::var& command)
{
    bool on = false;
    // The presence test is needed because readBool takes a missing property as false, which would
    // turn off a switch the command never mentioned.
    if (command.hasProperty ("mpe") && readBool (command["mpe"], on))
        port.setMpe (on);
    if (command.hasProperty ("programChange") && readBool (command["programChange"], on))
        port.setProgramChange (on);
    // Sent even if nothing was accepted, so the page ends up showing the settings the processor
    // really has.
    sendMidiSettings();
}

void EditorBridge::sendMidiSettings()
{
    const auto settings = port.midiSettings();
    auto message = makeObject();
    auto* object = message.getDynamicObject();
    object->setProperty ("mpe", settings.mpe);
    object->setProperty ("programChange", settings.programChange);
    object->setProperty ("ownInputs", port.ownMidiInputs());
    // An empty id tells the page that no parameter is waiting; the test also keeps -1 from
    // indexing the table.
    object->setProperty ("learning", settings.learning >= 0 ? juce::String (PARAMS[settings.learning].id) : juce::String());
    juce::Array<juce::var> learnt;
    for (const auto& [cc, index] : settings.learnt)
    {
        auto entry = makeObject();
        entry.getDynamicObject()->setProperty ("cc", cc);
        entry.getDynamicObject()->setProperty ("id", PARAMS[index].id);
        learnt.add (entry);
    }
    object->setProperty ("learnt", learnt);
    page.emit (protocol::evt::midi, message, Delivery::reliable);
    // Every path that sends the settings passes here, so tick sends them again only after a
    // further change.
    lastMidiVersion = port.midiSettingsVersion();
}

void EditorBridge::tuningCommand (const juce::String& name, const juce::var& command)
{
    const auto& text = command["text"];
    if (name == protocol::cmd::tuningScale && text.isString())
    {
        const auto& fileName = command["name"];
        // The file name is optional and cut to 200 characters; only the scale text is required.
        port.loadTuningScale (text.toString().toStdString(), fileName.isString() ? fileName.toString().substring (0, 200) : juce::String());
    }
    else if (name == protocol::cmd::tuningMap && text.isString())
        port.loadTuningMap (text.toString().toStdString());
    else if (name == protocol::cmd::tuningChoose)
    {
        bool keyboardMap = false;
        // A missing "map" reads as false and so asks for a scale. A file chosen later raises the
        // change counter, which tick notices.
        if (readBool (command["map"], keyboardMap))
            port.chooseTuningFile (keyboardMap);
    }
    else if (name == protocol::cmd::tuningReset)
        port.resetTuning();
    sendTuning(); // a refused file is answered at once, with the reason
}

void EditorBridge::setFavourites (const juce::var& command)
{
    // All or nothing: a list with anything but program indices is not the page's.
    auto* list = command["list"].getArray();
    if (list == nullptr || list->size() > kNumPrograms)
        return;
    std::vector<int> indices;
    for (const auto& item : *list)
    {
        // Stricter than readNumber: booleans and missing values do not count as program indices.
        const bool number = item.isInt() || item.isInt64() || item.isDouble();
        const double value = number ? (double) item : -1.0;
        // 2.0 passes and 2.5 does not. NaN differs from its own truncation and infinity fails the
        // upper bound, so the cast below sees only whole numbers in range. Duplicates are passed
        // on.
        if (! number || value != std::trunc (value) || value < 0.0 || value >= kNumPrograms)
            return;
        indices.push_back ((int) value);
    }
    port.setFavourites (std::move (indices));
}

void EditorBridge::setParameter (const juce::var& command)
{
    const int index = parameterIndex (command["id"]);
    double value = 0.0;
    if (index < 0 || ! readNumber (command["value"], value))
        return;
    port.setRawValue (index, (float) value);
    // The page already shows this value: remember it so the next tick does not echo it.
    lastSent[(size_t) index] = port.rawValue (index);
}

void EditorBridge::gesture (const juce::var& command)
{
    const int index = parameterIndex (command["id"]);
    bool on = false;
    if (index < 0 || ! readBool (command["on"], on))
        return;
    // setParameter opens no gesture itself, so a drag counts as one only if the page sends on
    // before its values and off after them.
    if (on)
        port.beginGesture (index);
    else
        port.endGesture (index);
}

void EditorBridge::note (const juce::var& command)
{
    double n = 0.0;
    bool on = false;
    if (! readNumber (command["n"], n) || ! readBool (command["on"], on))
        return;
    // Tested before the cast, which would otherwise turn -0.5 into note 0; 127.9 still passes and
    // becomes 127.
    if (n < 0.0 || n >= 128.0)
        return;
    const int noteNumber = (int) n;
    if (! on)
    {
        port.noteOff (noteNumber);
        return;
    }
    double velocity = 0.0;
    if (! readNumber (command["vel"], velocity))
        return;
    // The floor keeps a note-on from reaching velocity 0, which MIDI reads as a note-off: 0.01
    // gives 1.27, rounded to 1. A missing velocity ends up there too.
    velocity = juce::jlimit (0.01, 1.0, velocity);
    port.noteOn (noteNumber, juce::roundToInt (127.0 * velocity));
}

// --- Events ------------------------------------------------------------------------------------

void EditorBridge::sendState()
{
    static constexpr int kParamsPerEvent = 16;
    for (int first = 0; first < kNumParams; first += kParamsPerEvent)
    {
        auto message = makeObject();
        auto params = makeObject();
        for (int i = first; i < std::min (first + kParamsPerEvent, kNumParams); ++i)
        {
            const float value = port.rawValue (i);
            params.getDynamicObject()->setProperty (PARAMS[i].id, value);
            // Remembered here so that sendChangedParameters, which follows in the same tick, does
            // not repeat the whole table.
            lastSent[(size_t) i] = value;
        }
        message.getDynamicObject()->setProperty ("params", params);
        page.emit (protocol::evt::params, message, Delivery::reliable);
    }

    auto programState = makeObject();
    programState.getDynamicObject()->setProperty ("program", port.currentProgram());
    juce::Array<juce::var> favourites;
    for (const int index : port.favourites())
        favourites.add (index);
    // The echo of the page's favourites command, under the command's own name.
    programState.getDynamicObject()->setProperty (protocol::cmd::favourites, favourites);
    page.emit (protocol::evt::state, programState, Delivery::reliable);

    const int numPrograms = kNumPrograms;
    for (int offset = 0; offset < numPrograms; offset += kNamesPerEvent)
    {
        juce::Array<juce::var> names, user;
        for (int index = offset; index < offset + kNamesPerEvent; ++index)
        {
            names.add (port.programName (index));
            user.add (port.isUserProgram (index));
        }
        auto message = makeObject();
        // Slot j of both arrays belongs to program offset + j, so with offset 10 slot 3 is program
        // 13.
        message.getDynamicObject()->setProperty ("offset", offset);
        message.getDynamicObject()->setProperty ("names", names);
        message.getDynamicObject()->setProperty ("user", user);
        page.emit (protocol::evt::names, message, Delivery::reliable);
    }

    // Together with the two sends below, this brings all three remembered counters up to date.
    lastStateVersion = port.stateVersion();
    sendMidiSettings();
    sendTuning();
}

void EditorBridge::sendTuning()
{
    const auto tuning = port.tuning();
    auto message = makeObject();
    auto* object = message.getDynamicObject();
    object->setProperty ("tuned", tuning.tuned);
    object->setProperty ("name", tuning.name);
    object->setProperty ("description", tuning.description);
    object->setProperty ("map", tuning.hasMap);
    object->setProperty ("error", tuning.error);
    page.emit (protocol::evt::tuning, message, Delivery::reliable);
    // Taken from the same snapshot as the fields sent, so a later change still shows as a
    // difference.
    lastTuningChanges = tuning.changes;
}

void EditorBridge::tick (double nowSeconds)
{
    if (! pageReady)
        return;
    // One branch per tick is enough: sendState covers the other two, and if both MIDI settings and
    // tuning changed, the tuning still differs on the next tick and goes then.
    if (port.stateVersion() != lastStateVersion)
        sendState();
    else if (port.midiSettingsVersion() != lastMidiVersion)
        sendMidiSettings();
    else if (port.tuning().changes != lastTuningChanges) // from the file chooser or a restored state
        sendTuning();
    sendChangedParameters();
    sendScope (nowSeconds);
}

void EditorBridge::sendChangedParameters()
{
    static constexpr float kUnchanged = 1.0e-6f;
    juce::var params;
    for (int i = 0; i < kNumParams; ++i)
    {
        const float value = port.rawValue (i);
        // A skipped value leaves lastSent alone, so slow drift adds up: at 0.0000004 a tick, the
        // third tick sends it.
        if (std::abs (value - lastSent[(size_t) i]) < kUnchanged) // false against NaN: always sent
            continue;
        if (params.isVoid())
            params = makeObject();
        params.getDynamicObject()->setProperty (PARAMS[i].id, value);
        lastSent[(size_t) i] = value;
    }
    if (params.isVoid())
        return;
    auto message = makeObject();
    message.getDynamicObject()->setProperty ("params", params);
    // The values are absolute, not differences, so merging into a newer delta loses only outdated
    // ones.
    page.emit (protocol::evt::params, message, Delivery::latestWins);
}

void EditorBridge::sendScope (double nowSeconds)
{
    // Every other tick: about 15 frames a second, as many as the page draws.
    if (tickCount++ % 2 == 1)
        return;

    auto& feed = port.feed();
    const int activeVoices = feed.activeVoiceCount.load (std::memory_order_acquire);
    const int grainsStarted = feed.grainsStarted.load (std::memory_order_acquire);
    if (! scopeShown)
    {
        sendNotesAndCounts (activeVoices, nowSeconds);
        return;
    }
    // lastGrainCount moves only when the rate is renewed, so grains started since then keep the
    // frames coming even with no voice active.
    if (activeVoices == 0 && grainsStarted == lastGrainCount)
    {
        // At about 15 frames a second, the 20 idle frames last longer than a second, which gives
        // the rate below time to be renewed and fall to 0.
        if (idleTicks++ >= kIdleScopeEvents)
            return;
    }
    if (activeVoices > 0)
        idleTicks = 0;

    const auto points = formatScopePoints (feed, feed.scopeWritePos.load (std::memory_order_acquire));

    // The grain ring: a bounded share per tick is shown, a bounded share more is skipped, the
    // rest waits for the next tick.
    std::string grains;
    // Relaxed is enough for the read index, which this side advances; the write index needs
    // acquire so the events behind it are seen complete.
    int read = feed.grainEventRead.load (std::memory_order_relaxed);
    const int write = feed.grainEventWrite.load (std::memory_order_acquire);
    for (int taken = 0; read != write && taken < kMaxGrainEventsPerTick; ++taken)
    {
        appendGrainEvent (grains, feed.grainEvents[(size_t) read]);
        read = (read + 1) % EditorFeed::kGrainEventCapacity;
    }
    // With 100 events waiting, 60 are shown and the other 40 skipped here, which keeps a burst
    // from lagging behind the sound.
    for (int skipped = 0; read != write && skipped < kMaxGrainEventsDiscarded; ++skipped)
        read = (read + 1) % EditorFeed::kGrainEventCapacity;
    feed.grainEventRead.store (read, std::memory_order_release); // the audio thread may reuse the slots

    if (nowSeconds - lastRateTime >= 1.0)
    {
        // The plain difference since the last renewal, at least a second ago: 1200 grains then and
        // 1250 now give 50.
        grainsPerSecond = grainsStarted - lastGrainCount;
        lastGrainCount = grainsStarted;
        lastRateTime = nowSeconds;
    }

    auto message = makeObject();
    auto* object = message.getDynamicObject();
    object->setProperty ("s", juce::String (points));
    object->setProperty ("g", juce::String (grains));
    object->setProperty ("n", juce::String (formatHeldNotes (port.heldNotes())));
    object->setProperty ("voices", activeVoices);
    object->setProperty ("gps", grainsPerSecond);
    // A dropped frame takes its grains with it, since the read index has already moved past them.
    page.emit (protocol::evt::scope, message, Delivery::droppable);
}

// The scope is off screen: the keyboard's lit keys and the LCD's voice count still follow the
// processor, so those go when they change, without the points. The grains are counted for the
// rate and otherwise let go: particles of a scope nobody sees are not worth the page's time.
void EditorBridge::sendNotesAndCounts (int activeVoices, double nowSeconds)
{
    auto& feed = port.feed();
    const int grainsStarted = feed.grainsStarted.load (std::memory_order_acquire);
    // Emptying the ring on each call leaves no old grains to burst out when the scope is shown
    // again.
    feed.grainEventRead.store (feed.grainEventWrite.load (std::memory_order_acquire), std::memory_order_release);
    if (nowSeconds - lastRateTime >= 1.0)
    {
        // The same counters as in sendScope, so the rate carries on when the scope is hidden or
        // shown.
        grainsPerSecond = grainsStarted - lastGrainCount;
        lastGrainCount = grainsStarted;
        lastRateTime = nowSeconds;
    }
    auto notes = formatHeldNotes (port.heldNotes());
    // lastGrainsPerSecond is what was last sent and grainsPerSecond the current rate, which
    // sendScope also renews.
    if (notes == lastNotes && activeVoices == lastVoices && grainsPerSecond == lastGrainsPerSecond)
        return;
    // The move leaves notes without a usable value, so the message below reads lastNotes.
    lastNotes = std::move (notes);
    lastVoices = activeVoices;
    lastGrainsPerSecond = grainsPerSecond;
    auto message = makeObject();
    auto* object = message.getDynamicObject();
    object->setProperty ("n", juce::String (lastNotes));
    object->setProperty ("voices", activeVoices);
    object->setProperty ("gps", grainsPerSecond);
    page.emit (protocol::evt::scope, message, Delivery::droppable);
}
} // namespace nvl
