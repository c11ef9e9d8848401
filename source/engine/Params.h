/*
 * Holds the parameter table and ties every other index to it at compile time. PARAMS is an array
 * of ParamDef rows, the enum in P names each row's position, and a Snap holds one float per row in
 * the same order, so snap[P::cutoff] belongs to PARAMS[P::cutoff]. Raw values are in the row's own
 * unit; toRaw and toNormalised move between them and the 0 to 1 range, and snapToLegal limits
 * them. Adding a parameter means changing the table, the enum and the count together, with a rowIs
 * assertion for the new name.
 */
#pragma once

// The one table that describes every parameter of the instrument. The host's
// parameter index, the per-block snapshot index, the patch document keys and
// the page's copy of the table are all derived from it.

#include <array>
#include <cmath>
#include <cstddef>

namespace nvl
{
// Rows are filled by position, so the order of these fields is the order of the table's columns.
// The strings are pointers to literals, which live as long as the program, so copying a row is
// cheap and owns nothing.
struct ParamDef
{
    // The key that indexOf and rowIs compare, case included. It has to be unique, because indexOf
    // stops at the first match.
    const char* id;
    const char* name;
    // When set, the raw value is an index into options, kept as a float, and textToValue accepts
    // the option's key or label as well as the number.
    bool isChoice;
    // Lowest raw value, itself allowed. It must be above zero on a log row, where toRaw divides by
    // it and toNormalised takes a logarithm of the ratio to it.
    float min;
    // Highest raw value, itself allowed. It must differ from min, or toNormalised divides by zero.
    // A percent row may go past 1: width reaches 2, shown as 200 %.
    float max;
    // A raw value, copied as it stands by defaultSnap and finiteOrDefault, so it has to lie within
    // the range and on a step already.
    float def;
    // Makes equal normalised distances equal ratios instead of equal differences: ringRatio runs
    // from 0.25 to 8 and its middle is about 1.41, not 4.125.
    bool isLog;
    // Zero means continuous. Steps are counted from zero, not from min, so both ends of the range
    // should be multiples of it.
    float step;
    // Chooses the text format and the accepted typed units by exact comparison. "%" and "bi" rows
    // hold fractions, so 0.4 is 40 %; "bi" also shows a plus sign.
    const char* unit;
    // key=Label pairs separated by bars, empty on other rows. The position is the raw value, so
    // reordering them changes what an index means, and max must be the number of options less one.
    const char* options;
};

// The page parses the rows below (tools/gen-params in ui/): keep one row per line.
// clang-format off
inline constexpr ParamDef PARAMS[] = {
    { "oscAWave",  "Osc A wave",          true,  0.0f,   3.0f,     0.0f,    false, 1.0f, "",    "sawtooth=Saw|square=Square|triangle=Triangle|sine=Sine" },
    { "oscAOct",   "Osc A octave",        false, -2.0f,  2.0f,     0.0f,    false, 1.0f, "oct", "" },
    { "oscALvl",   "Osc A level",         false, 0.0f,   1.0f,     0.7f,    false, 0.0f, "%",   "" },
    { "oscBWave",  "Osc B wave",          true,  0.0f,   3.0f,     0.0f,    false, 1.0f, "",    "sawtooth=Saw|square=Square|triangle=Triangle|sine=Sine" },
    { "oscBOct",   "Osc B octave",        false, -2.0f,  2.0f,     0.0f,    false, 1.0f, "oct", "" },
    { "oscBSemi",  "Osc B semitones",     false, -12.0f, 12.0f,    0.0f,    false, 1.0f, "st",  "" },
    { "oscBFine",  "Osc B detune",        false, -50.0f, 50.0f,    7.0f,    false, 0.0f, "ct",  "" },
    { "oscBLvl",   "Osc B level",         false, 0.0f,   1.0f,     0.5f,    false, 0.0f, "%",   "" },
    { "unison",    "Unison voices",       false, 1.0f,   4.0f,     3.0f,    false, 1.0f, "",    "" },
    { "detune",    "Unison detune",       false, 0.0f,   60.0f,    14.0f,   false, 0.0f, "ct",  "" },
    { "spread",    "Stereo spread",       false, 0.0f,   1.0f,     0.8f,    false, 0.0f, "%",   "" },
    { "noise",     "Noise",               false, 0.0f,   1.0f,     0.0f,    false, 0.0f, "%",   "" },
    { "ringAmt",   "Ring amount",         false, 0.0f,   1.0f,     0.0f,    false, 0.0f, "%",   "" },
    { "ringRatio", "Ring ratio",          false, 0.25f,  8.0f,     1.5f,    true,  0.0f, "x",   "" },
    { "ringWave",  "Ring modulator wave", true,  0.0f,   2.0f,     0.0f,    false, 1.0f, "",    "sine=Sine|triangle=Triangle|square=Square" },
    { "ringAtk",   "Ring attack",         false, 0.01f,  12.0f,    2.0f,    true,  0.0f, "s",   "" },
    { "ringSweep", "Ring drift",          false, 0.0f,   1.0f,     0.0f,    false, 0.0f, "%",   "" },
    { "fType",     "Filter mode",         true,  0.0f,   2.0f,     0.0f,    false, 1.0f, "",    "lowpass=Low-pass 24 dB|bandpass=Band-pass|highpass=High-pass 24 dB" },
    { "cutoff",    "Cutoff",              false, 40.0f,  18000.0f, 1800.0f, true,  0.0f, "Hz",  "" },
    { "reso",      "Resonance",           false, 0.0f,   18.0f,    2.0f,    false, 0.0f, "dB",  "" },
    { "fEnv",      "Filter env amount",   false, -1.0f,  1.0f,     0.4f,    false, 0.0f, "bi",  "" },
    { "keytrack",  "Key tracking",        false, 0.0f,   1.0f,     0.5f,    false, 0.0f, "%",   "" },
    { "fA",        "Filter attack",       false, 0.001f, 20.0f,    1.5f,    true,  0.0f, "s",   "" },
    { "fD",        "Filter decay",        false, 0.01f,  20.0f,    3.0f,    true,  0.0f, "s",   "" },
    { "fS",        "Filter sustain",      false, 0.0f,   1.0f,     0.5f,    false, 0.0f, "%",   "" },
    { "fR",        "Filter release",      false, 0.01f,  20.0f,    4.0f,    true,  0.0f, "s",   "" },
    { "aA",        "Amp attack",          false, 0.001f, 20.0f,    1.2f,    true,  0.0f, "s",   "" },
    { "aD",        "Amp decay",           false, 0.01f,  20.0f,    2.0f,    true,  0.0f, "s",   "" },
    { "aS",        "Amp sustain",         false, 0.0f,   1.0f,     0.85f,   false, 0.0f, "%",   "" },
    { "aR",        "Amp release",         false, 0.01f,  20.0f,    4.0f,    true,  0.0f, "s",   "" },
    { "vibRate",   "Vibrato rate",        false, 0.05f,  8.0f,     4.5f,    true,  0.0f, "Hz",  "" },
    { "vibDepth",  "Vibrato depth",       false, 0.0f,   40.0f,    3.0f,    false, 0.0f, "ct",  "" },
    { "lfoRate",   "Filter LFO rate",     false, 0.01f,  4.0f,     0.12f,   true,  0.0f, "Hz",  "" },
    { "lfoDepth",  "Filter LFO depth",    false, 0.0f,   4800.0f,  900.0f,  false, 0.0f, "ct",  "" },
    { "panMove",   "Pan motion",          false, 0.0f,   1.0f,     0.5f,    false, 0.0f, "%",   "" },
    { "drift",     "Analog drift",        false, 0.0f,   1.0f,     0.3f,    false, 0.0f, "%",   "" },
    { "gSrc",      "Grain source",        true,  0.0f,   6.0f,     0.0f,    false, 1.0f, "",    "choir=SATB choir|choirB=Breathy choir|solo=Solo voice|glass=Glass|breath=Tuned breath|strings=Strings|spectre=Moving spectrum" },
    { "gMix",      "Grain level",         false, 0.0f,   1.0f,     0.4f,    false, 0.0f, "%",   "" },
    { "gSize",     "Grain size",          false, 10.0f,  600.0f,   160.0f,  true,  0.0f, "ms",  "" },
    { "gDens",     "Grain density",       false, 1.0f,   60.0f,    14.0f,   true,  0.0f, "/s",  "" },
    { "gSpray",    "Spray",               false, 0.0f,   1.0f,     0.3f,    false, 0.0f, "%",   "" },
    { "gPos",      "Position / vowel",    false, 0.0f,   1.0f,     0.3f,    false, 0.0f, "%",   "" },
    { "gScan",     "Scan",                false, 0.0f,   1.0f,     0.2f,    false, 0.0f, "%",   "" },
    { "gJit",      "Pitch blur",          false, 0.0f,   100.0f,   8.0f,    false, 0.0f, "ct",  "" },
    { "gShim",     "Octave up",           false, 0.0f,   1.0f,     0.15f,   false, 0.0f, "%",   "" },
    { "gWidth",    "Grain width",         false, 0.0f,   1.0f,     0.9f,    false, 0.0f, "%",   "" },
    { "gAtk",      "Grain attack",        false, 0.01f,  20.0f,    3.0f,    true,  0.0f, "s",   "" },
    { "gDec",      "Grain decay",         false, 0.05f,  20.0f,    2.0f,    true,  0.0f, "s",   "" },
    { "gSus",      "Grain sustain",       false, 0.0f,   1.0f,     1.0f,    false, 0.0f, "%",   "" },
    { "gRel",      "Grain release",       false, 0.05f,  20.0f,    6.0f,    true,  0.0f, "s",   "" },
    { "gTone",     "Grain tone",          false, 200.0f, 18000.0f, 7000.0f, true,  0.0f, "Hz",  "" },
    { "chorus",    "Chorus",              true,  0.0f,   3.0f,     2.0f,    false, 1.0f, "",    "0=Off|1=I|2=II|3=III" },
    { "dMix",      "Echo mix",            false, 0.0f,   1.0f,     0.2f,    false, 0.0f, "%",   "" },
    { "dTime",     "Echo time",           false, 0.05f,  1.5f,     0.42f,   false, 0.0f, "s",   "" },
    { "dFb",       "Echo feedback",       false, 0.0f,   0.9f,     0.45f,   false, 0.0f, "%",   "" },
    { "rMix",      "Reverb mix",          false, 0.0f,   1.0f,     0.45f,   false, 0.0f, "%",   "" },
    { "rSize",     "Reverb time",         false, 1.0f,   16.0f,    7.0f,    false, 0.0f, "s",   "" },
    { "width",     "Stereo width",        false, 0.0f,   2.0f,     1.3f,    false, 0.0f, "%",   "" },
    { "volume",    "Volume",              false, 0.0f,   2.0f,     0.7f,    false, 0.0f, "%",   "" },
    { "joyX",      "Joystick X",          false, 0.0f,   1.0f,     0.5f,    false, 0.0f, "%",   "" },
    { "joyY",      "Joystick Y",          false, 0.0f,   1.0f,     0.5f,    false, 0.0f, "%",   "" },
};
// clang-format on

inline constexpr int kNumParams = int (std::size (PARAMS));
// Written out by hand so that a row added or lost by accident stops the build.
static_assert (kNumParams == 61);

// Snapshot indices, named once so engine code reads snap[P::cutoff] rather than a bare number.
namespace P
{
// Unscoped, so a name converts to an array index without a cast; the namespace keeps short names
// such as width and count out of nvl.
enum : int
{
    // Ten names to a line up to joyX, so this line starts at 0, the next at 10, and cutoff is 18.
    oscAWave, oscAOct, oscALvl, oscBWave, oscBOct, oscBSemi, oscBFine, oscBLvl, unison, detune,
    spread, noise, ringAmt, ringRatio, ringWave, ringAtk, ringSweep, fType, cutoff, reso,
    fEnv, keytrack, fA, fD, fS, fR, aA, aD, aS, aR,
    vibRate, vibDepth, lfoRate, lfoDepth, panMove, drift, gSrc, gMix, gSize, gDens,
    gSpray, gPos, gScan, gJit, gShim, gWidth, gAtk, gDec, gSus, gRel,
    gTone, chorus, dMix, dTime, dFb, rMix, rSize, width, volume, joyX,
    // count is no parameter. It must stay last, where its value, 61, equals the number of names
    // before it.
    joyY, count
};
}
// Catches a row without a name or a name without a row, but not two rows swapped; the rowIs
// assertions do that.
static_assert (P::count == kNumParams);

// The rows a patch holds: every row before the joystick's, which belongs to no patch.
inline constexpr int kNumPatchParams = P::joyX;

// Every snapshot index names its own row: two rows swapped, or one added without its name, stop
// the build here.
constexpr bool rowIs (int index, const char* id) noexcept
{
    // Compared by hand because std::strcmp cannot be used in a constant expression.
    const char* own = PARAMS[index].id;
    // Stops at the first difference or at the end of own. If id ends first, its terminator is a
    // difference, so neither string is read past its end.
    for (; *own != 0 && *own == *id; ++own, ++id) {}
    // True only when both stand at their terminators: for "fA" against "fAx" the loop ends with
    // zero against 'x', and the answer is false.
    return *own == *id;
}
// clang-format off
static_assert (rowIs (P::oscAWave, "oscAWave"));
// A row inserted into the table without its name shifts every later one, so the first of these to
// fail shows where the two orders part.
static_assert (rowIs (P::oscAOct, "oscAOct"));
static_assert (rowIs (P::oscALvl, "oscALvl"));
static_assert (rowIs (P::oscBWave, "oscBWave"));
static_assert (rowIs (P::oscBOct, "oscBOct"));
static_assert (rowIs (P::oscBSemi, "oscBSemi"));
static_assert (rowIs (P::oscBFine, "oscBFine"));
static_assert (rowIs (P::oscBLvl, "oscBLvl"));
static_assert (rowIs (P::unison, "unison"));
static_assert (rowIs (P::detune, "detune"));
static_assert (rowIs (P::spread, "spread"));
static_assert (rowIs (P::noise, "noise"));
static_assert (rowIs (P::ringAmt, "ringAmt"));
static_assert (rowIs (P::ringRatio, "ringRatio"));
static_assert (rowIs (P::ringWave, "ringWave"));
static_assert (rowIs (P::ringAtk, "ringAtk"));
static_assert (rowIs (P::ringSweep, "ringSweep"));
static_assert (rowIs (P::fType, "fType"));
static_assert (rowIs (P::cutoff, "cutoff"));
static_assert (rowIs (P::reso, "reso"));
static_assert (rowIs (P::fEnv, "fEnv"));
static_assert (rowIs (P::keytrack, "keytrack"));
// From here to aR the ids differ by a single character, so a swap is easy to overlook by eye, and
// the case-sensitive comparison catches it.
static_assert (rowIs (P::fA, "fA"));
static_assert (rowIs (P::fD, "fD"));
static_assert (rowIs (P::fS, "fS"));
static_assert (rowIs (P::fR, "fR"));
static_assert (rowIs (P::aA, "aA"));
static_assert (rowIs (P::aD, "aD"));
static_assert (rowIs (P::aS, "aS"));
static_assert (rowIs (P::aR, "aR"));
static_assert (rowIs (P::vibRate, "vibRate"));
static_assert (rowIs (P::vibDepth, "vibDepth"));
static_assert (rowIs (P::lfoRate, "lfoRate"));
static_assert (rowIs (P::lfoDepth, "lfoDepth"));
static_assert (rowIs (P::panMove, "panMove"));
static_assert (rowIs (P::drift, "drift"));
static_assert (rowIs (P::gSrc, "gSrc"));
static_assert (rowIs (P::gMix, "gMix"));
static_assert (rowIs (P::gSize, "gSize"));
static_assert (rowIs (P::gDens, "gDens"));
static_assert (rowIs (P::gSpray, "gSpray"));
static_assert (rowIs (P::gPos, "gPos"));
static_assert (rowIs (P::gScan, "gScan"));
static_assert (rowIs (P::gJit, "gJit"));
static_assert (rowIs (P::gShim, "gShim"));
static_assert (rowIs (P::gWidth, "gWidth"));
static_assert (rowIs (P::gAtk, "gAtk"));
static_assert (rowIs (P::gDec, "gDec"));
static_assert (rowIs (P::gSus, "gSus"));
static_assert (rowIs (P::gRel, "gRel"));
static_assert (rowIs (P::gTone, "gTone"));
static_assert (rowIs (P::chorus, "chorus"));
static_assert (rowIs (P::dMix, "dMix"));
static_assert (rowIs (P::dTime, "dTime"));
static_assert (rowIs (P::dFb, "dFb"));
static_assert (rowIs (P::rMix, "rMix"));
static_assert (rowIs (P::rSize, "rSize"));
static_assert (rowIs (P::width, "width"));
static_assert (rowIs (P::volume, "volume"));
// Index 59, which is also kNumPatchParams: a new row that patches should hold has to go before
// this one.
static_assert (rowIs (P::joyX, "joyX"));
static_assert (rowIs (P::joyY, "joyY"));
// clang-format on

// What a parameter value that is not a finite number becomes, wherever one arrives (a host, a
// state block, a patch, the engine's per-block copy): the row's default.
inline float finiteOrDefault (const ParamDef& row, float value) noexcept
{
    // Infinities become the default too, not the nearer end of the range. A finite value passes
    // through unchanged even when it is out of range; limiting is left to snapToLegal.
    return std::isfinite (value) ? value : row.def;
}

// The raw values of all parameters for one block, in table order.
using Snap = std::array<float, kNumParams>;

// Range functions of the float rows (single precision, as the host mapping uses them).
float toRaw (const ParamDef&, float normalised) noexcept;
// The inverse of toRaw up to float rounding. Nothing is limited: a raw value outside the row's
// range gives a result outside 0 to 1, and a log row needs a raw value above zero.
float toNormalised (const ParamDef&, float raw) noexcept;
// Replaces a non-finite value, rounds to the step, then limits to the range: on cutoff NaN gives
// 1800 and 20000 gives 18000.
float snapToLegal (const ParamDef&, float raw) noexcept;

// A linear search with an exact, case-sensitive comparison. Test the result before using it as an
// index into PARAMS or a Snap.
int indexOf (const char* id) noexcept; // -1 when unknown

// Every parameter at its default.
Snap defaultSnap() noexcept;
} // namespace nvl
