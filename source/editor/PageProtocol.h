/*
 * Defines the strings that EditorBridge and the page must agree on: command types that
 * handleCommand compares with, and event ids passed to the emitter. Changing one here without the
 * page's list breaks that message, and an unknown command type is silently ignored.
 */
#pragma once

// The names of the page protocol, in one place. ui/src/protocol.js holds the same list for
// the page; ui/test/protocol.test.mjs keeps the two equal.

namespace nvl::protocol
{
// The event id under which the page's command objects arrive; the command's own name is in its
// "type" property.
inline constexpr const char* channel = "nvl";

namespace cmd
{
    inline constexpr const char* ready = "ready";
    inline constexpr const char* param = "param";
    inline constexpr const char* gesture = "gesture";
    inline constexpr const char* note = "note";
    inline constexpr const char* hold = "hold";
    inline constexpr const char* panic = "panic";
    inline constexpr const char* loadProgram = "loadProgram";
    inline constexpr const char* writeProgram = "writeProgram";
    inline constexpr const char* restoreProgram = "restoreProgram";
    // Also the property name for the list in the state event.
    inline constexpr const char* favourites = "favourites";
    inline constexpr const char* midiOptions = "midiOptions";
    inline constexpr const char* learn = "learn";
    inline constexpr const char* forget = "forget";
    // handleCommand routes by the prefix "tuning", so a new tuning command needs it and other
    // commands must avoid it.
    inline constexpr const char* tuningScale = "tuningScale";
    inline constexpr const char* tuningMap = "tuningMap";
    inline constexpr const char* tuningChoose = "tuningChoose";
    inline constexpr const char* tuningReset = "tuningReset";
    inline constexpr const char* scopeShown = "scopeShown";
} // namespace cmd

namespace evt
{
    inline constexpr const char* params = "nvlParams";
    inline constexpr const char* state = "nvlState";
    inline constexpr const char* names = "nvlNames";
    // The web view helper matches this id as literal text to keep only the newest frame, so a new
    // name must be changed there too.
    inline constexpr const char* scope = "nvlScope";
    inline constexpr const char* midi = "nvlMidi";
    inline constexpr const char* tuning = "nvlTuning";
} // namespace evt
} // namespace nvl::protocol
