/*
 * Synthesises sung-vowel buffers at eleven pitches by passing glottal pulses and breath noise
 * through vocal-tract resonators. makeChoir drives it: for each pitch and section it sums the
 * singers into a shared scratch buffer, filters that through the tract and adds it to the pitch's
 * output, which is then brightened, low-cut and normalised. One random stream runs through the
 * whole build, so adding, removing or reordering a draw changes everything rendered after it. The
 * source is marked ready only once every pitch is stored.
 */
#include "Choir.h"

#include "../engine/Types.h"
#include "../engine/dsp/Constants.h"
#include "BuildSourceSet.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nvl::gen
{
namespace
{
constexpr int kPitches = 11;

struct FormantRow
{
    // Formant centre frequencies and bandwidths, both in Hz.
    double f[5], b[5];
};

// Voice types bass, tenor, alto, soprano; vowels u, o, a, e, i.
constexpr FormantRow FT[4][5] = {
    { { { 350, 600, 2400, 2675, 2950 }, { 40, 80, 100, 120, 120 } },
      { { 400, 750, 2400, 2600, 2900 }, { 40, 80, 100, 120, 120 } },
      { { 600, 1040, 2250, 2450, 2750 }, { 60, 70, 110, 120, 130 } },
      { { 400, 1620, 2400, 2800, 3100 }, { 40, 80, 100, 120, 120 } },
      { { 250, 1750, 2600, 3050, 3340 }, { 60, 90, 100, 120, 120 } } },
    { { { 350, 600, 2700, 2900, 3300 }, { 40, 60, 100, 120, 120 } },
      { { 400, 800, 2600, 2800, 3000 }, { 40, 80, 100, 120, 120 } },
      { { 650, 1080, 2650, 2900, 3250 }, { 80, 90, 120, 130, 140 } },
      { { 400, 1700, 2600, 3200, 3580 }, { 70, 80, 100, 120, 120 } },
      { { 290, 1870, 2800, 3250, 3540 }, { 40, 90, 100, 120, 120 } } },
    { { { 325, 700, 2530, 3500, 4950 }, { 50, 60, 170, 180, 200 } },
      { { 450, 800, 2830, 3500, 4950 }, { 70, 80, 100, 130, 135 } },
      { { 800, 1150, 2800, 3500, 4950 }, { 80, 90, 120, 130, 140 } },
      { { 400, 1600, 2700, 3300, 4950 }, { 60, 80, 120, 150, 200 } },
      { { 350, 1700, 2700, 3700, 4950 }, { 50, 100, 120, 150, 200 } } },
    { { { 325, 700, 2700, 3800, 4950 }, { 50, 60, 170, 180, 200 } },
      { { 450, 800, 2830, 3800, 4950 }, { 70, 80, 100, 130, 135 } },
      { { 800, 1150, 2900, 3900, 4950 }, { 80, 90, 120, 130, 140 } },
      { { 350, 2000, 2800, 3600, 4950 }, { 60, 100, 120, 150, 200 } },
      { { 270, 2140, 2950, 3900, 4950 }, { 60, 90, 100, 120, 120 } } },
};

struct Mode
{
    // Sections have their own tract; singers within one share it. The two shares are fractions of
    // a glottal cycle, and their sum stays below 1 so that a closed phase remains.
    int sections, singers;
    double openShare, closeShare;
    bool breathDrawn;      // per-singer breath level drawn (else fixed)
    double breathLevel;    // fixed level when not drawn
    // Both values in use, pi/2 and pi, give the closing phase an area of -1, cancelling the
    // opening phase's +1. With pi/2 the pulse ends abruptly at its most negative point; with pi it
    // returns smoothly to zero.
    double closingArg;     // a of the closing phase: g = -(pi/2)/c sin(a u)
    bool ensemble;         // tract length, detune and vibrato depth drawn per section or singer
    double vibratoCents;   // fixed depth when not an ensemble
    double driftCents;     // full range of the drift target
    double wobbleDepth;
};

constexpr Mode kModes[3] = {
    { 4, 3, 0.42, 0.19, true, 0.0, kPi / 2.0, true, 0.0, 18.0, 0.025 },
    { 4, 3, 0.5, 0.3, false, 0.9, kPi, true, 0.0, 18.0, 0.025 },
    { 1, 1, 0.42, 0.15, false, 0.06, kPi / 2.0, false, 32.0, 6.0, 0.015 },
};

// Adds one singer's glottal source (pulses, vibrato, drift, jitter, shimmer, breath) into src.
void addSinger (std::vector<float>& src, const Mode& mode, double f0, double sr, Random& rng)
{
    const double det = mode.ensemble ? (rng.next() - 0.5) * 28.0 : 0.0;
    const double vibRate = 4.5 + 1.4 * rng.next();
    const double vibDepth = mode.ensemble ? 14.0 + 24.0 * rng.next() : mode.vibratoCents;
    const double vibPhase = 6.28 * rng.next();
    const double amp = 0.75 + 0.5 * rng.next();
    const double breath = mode.breathDrawn ? 0.12 + 0.08 * rng.next() : mode.breathLevel;
    // Samples between new drift targets, 0.18 to 0.48 s for draws from 0 to 1.
    const size_t hold = (size_t) std::floor (sr * (0.18 + 0.3 * rng.next()));
    const double q = mode.openShare + (rng.next() - 0.5) * 0.06;
    const double c = mode.closeShare + (rng.next() - 0.5) * 0.04;
    double ph = rng.next();

    double jit = 1.0, shm = 1.0, dt = f0 / sr, drift = 0.0, driftTarget = 0.0;
    const size_t n = src.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Pitch is updated every 16 samples to spare a sine and exp2 per sample; i = 0 qualifies,
        // so dt is set before its first use.
        if (i % 16 == 0)
        {
            // hold need not be a multiple of 16: testing for a remainder below 16 catches exactly
            // one update per hold period, where testing for 0 would miss most of them.
            if (i % hold < 16)
                driftTarget = (rng.next() - 0.5) * mode.driftCents;
            drift += (driftTarget - drift) * 0.01;
            const double t = double (i) / sr;
            // The slow second sine scales vibrato depth between 0.3 and 1, so it swells and
            // recedes.
            const double vibrato = vibDepth * std::sin (kTwoPi * vibRate * t + vibPhase) * (0.65 + 0.35 * std::sin (kTwoPi * 0.19 * t + vibPhase));
            dt = f0 * std::exp2 ((det + drift + vibrato) / 1200.0) / sr;
        }

        ph += dt * jit;
        if (ph >= 1.0)
        {
            // Jitter and shimmer change only at the cycle start, where the pulse is near zero, so
            // the new level puts no step into it.
            ph -= 1.0;
            jit = 1.0 + (rng.next() - 0.5) * 0.014;
            shm = 1.0 + (rng.next() - 0.5) * 0.16;
        }

        double g = 0.0, open = 0.0;
        if (ph < q)
        {
            g = (kPi / 2.0) / q * std::sin (kPi * ph / q);
            open = 1.0;
        }
        else if (ph < q + c)
        {
            const double u = (ph - q) / c;
            g = -(kPi / 2.0) / c * std::sin (mode.closingArg * u);
            open = 1.0 - u;
        }
        // Breath noise follows the glottis: full while open, fading through closing, and 0.15 of
        // its level when closed.
        src[i] += amp * shm * (0.25 * g + breath * (2.0 * rng.next() - 1.0) * (0.15 + 0.85 * open));
    }
}

struct Resonator
{
    double a = 0, k = 0, c = 0, y1 = 0, y2 = 0;
};

// Runs src through the five formant resonators of one section and adds the result into out.
void addTract (std::vector<float>& out, const std::vector<float>& src, double type, double tractLength,
               double wobbleRate, double wobblePhase, double wobbleDepth, double sr)
{
    const size_t n = src.size();
    constexpr size_t kFormantPeriod = 128;
    std::array<Resonator, 5> res {};
    for (size_t start = 0; start < n; start += kFormantPeriod)
    {
        // Position in the buffer selects the vowel, so each buffer glides from u at its start to i
        // at its end.
        const Formants fm = formantAt (type, double (start) / double (n));
        const double wobble = 1.0 + wobbleDepth * std::sin (kTwoPi * wobbleRate * double (start) / sr + wobblePhase);
        for (size_t m = 0; m < 5; ++m)
        {
            // Wobble moves only the two lowest formants. The cap keeps the resonance below
            // Nyquist.
            const double f = std::min (fm.freq[m] * tractLength * (m < 2 ? wobble : 1.0), 0.45 * sr);
            const double b = std::max (60.0, 1.4 * fm.bandwidth[m]);
            res[m].c = -std::exp (-kTwoPi * b / sr);
            res[m].k = 2.0 * std::exp (-kPi * b / sr) * std::cos (kTwoPi * f / sr);
            // Makes each resonator's gain 1 at DC, whatever its frequency and bandwidth.
            res[m].a = 1.0 - res[m].k - res[m].c;
        }

        const size_t end = std::min (n, start + kFormantPeriod);
        for (size_t i = start; i < end; ++i)
        {
            double x = src[i];
            // The resonators run in series, each feeding the next, and keep their state when the
            // coefficients change between blocks.
            for (auto& r : res)
            {
                const double y = r.a * x + r.k * r.y1 + r.c * r.y2;
                r.y2 = r.y1;
                r.y1 = y;
                x = y;
            }
            out[i] += x;
        }
    }
}

void airLiftAndLowCut (std::vector<float>& out, double sr)
{
    const double al = std::exp (-kTwoPi * 4000.0 / sr);
    double l = 0.0;
    for (auto& v : out)
    {
        l = (1.0 - al) * v + al * l;
        // Adds back what the 4 kHz low-pass removed: lows keep a gain of 1 while highs rise
        // towards 3.2.
        v += 2.2 * (v - l);
    }

    const double a = std::exp (-kTwoPi * 70.0 / sr);
    double x1 = 0.0, y1 = 0.0;
    for (auto& v : out)
    {
        const double y = a * (y1 + v - x1);
        // Must save the input before v is overwritten with the output.
        x1 = v;
        y1 = y;
        v = float (y);
    }
}

void normalise (std::vector<float>& out)
{
    float peak = 0.0f;
    for (float v : out)
        peak = std::max (peak, std::abs (v));
    // A silent buffer stays as it is, avoiding division by zero.
    if (peak > 0.0f)
    {
        const double gain = 0.9 / peak;
        for (auto& v : out)
            v = float (v * gain);
    }
}
} // namespace

Formants formantAt (double type, double vowel) noexcept
{
    type = std::clamp (type, 0.0, 3.0);
    vowel = std::clamp (vowel, 0.0, 1.0);
    // Capping at 2 keeps ta + 1 inside the table: type 3 becomes row 2 with tf = 1, which is row 3
    // exactly. The vowel index is capped likewise.
    const int ta = std::min (2, (int) std::floor (type));
    const double tf = type - ta;
    const double x = 4.0 * vowel;
    const int va = std::min (3, (int) std::floor (x));
    const double vf = x - va;

    // Bilinear weights, summing to 1. Type 1.25 and vowel 0.6 give x = 2.4 and weights 0.45, 0.3,
    // 0.15 and 0.1.
    const struct
    {
        int t, v;
        double w;
    } corners[4] = { { ta, va, (1 - tf) * (1 - vf) }, { ta, va + 1, (1 - tf) * vf }, { ta + 1, va, tf * (1 - vf) }, { ta + 1, va + 1, tf * vf } };

    Formants out;
    for (size_t m = 0; m < 5; ++m)
        for (const auto& corner : corners)
        {
            out.freq[m] += corner.w * FT[corner.t][corner.v].f[m];
            out.bandwidth[m] += corner.w * FT[corner.t][corner.v].b[m];
        }
    return out;
}

// Half-octave steps from 55 Hz: k = 2 gives 110 Hz and k = 10 gives 1760 Hz.
float choirPitch (int k) noexcept { return float (55.0 * std::exp2 (k / 2.0)); }

void makeChoir (Source& source, int mode, double sr, uint32_t seed)
{
    const Mode& md = kModes[std::clamp (mode, 0, 2)];
    Random rng { seed };
    source.multi = true;
    source.bufs.clear();
    const size_t n = bufferLength (sr);

    std::vector<float> src (n);
    for (int k = 0; k < kPitches; ++k)
    {
        const float f0 = choirPitch (k);
        // Higher pitches get higher voice types, one per octave above 98 Hz: 55 Hz clamps to 0
        // (bass), 220 Hz gives about 1.17.
        const double ti = std::clamp (std::log2 (f0 / 98.0), 0.0, 3.0);
        std::vector<float> out (n, 0.0f);
        for (int s = 0; s < md.sections; ++s)
        {
            std::fill (src.begin(), src.end(), 0.0f);
            const double tractLength = md.ensemble ? 1.0 + (rng.next() - 0.5) * 0.12 : 1.0;
            const double wobbleRate = 0.15 + 0.3 * rng.next();
            const double wobblePhase = 6.28 * rng.next();
            // Spreads the four sections by -0.375 to 0.375 around the pitch's voice type.
            const double type = md.ensemble ? std::clamp (ti + (s - 1.5) * 0.25, 0.0, 3.0) : ti;
            for (int p = 0; p < md.singers; ++p)
                addSinger (src, md, f0, sr, rng);
            addTract (out, src, type, tractLength, wobbleRate, wobblePhase, md.wobbleDepth, sr);
        }
        airLiftAndLowCut (out, sr);
        normalise (out);
        source.bufs.push_back ({ std::move (out), f0, 1.5f });
    }
    // Comes last, after every buffer is in place.
    source.markReady();
}
} // namespace nvl::gen
