#pragma once

// The lower MPE zone as the instrument hears it: manager channel 1, member channels 2 and up
// (2..16 until the zone's configuration message says otherwise), and the bend ranges set by
// registered parameter 0. Channels here count from 0, as in the status byte. Plain data,
// audio thread only.

#include <array>
#include <cstddef>
#include <cstdint>

namespace nvl
{
class MpeZone
{
public:
    static constexpr int kManager = 0;
    static constexpr float kDefaultMemberBendSemitones = 48.0f;
    static constexpr float kDefaultManagerBendSemitones = 2.0f;

    bool isMember (int channel) const noexcept { return channel >= 1 && channel <= memberChannels; }
    // Manager and member channels; the zone takes no message from the channels beyond it.
    bool isInZone (int channel) const noexcept { return channel == kManager || isMember (channel); }

    // A 14-bit bend on the channel, in cents, within the channel's range.
    float bendCents (int channel, int value14) const noexcept
    {
        const float range = isMember (channel) ? memberBendSemitones : managerBendSemitones;
        return float (value14 - 8192) / 8192.0f * range * 100.0f;
    }

    // Controllers 6, 38, 100 and 101 on a channel of the zone: the registered parameters it
    // reads. True when the controller was one of them.
    bool controller (int channel, int number, int value) noexcept
    {
        if (! isInZone (channel))
            return false;
        auto& rpn = parameter[(size_t) channel];
        switch (number)
        {
            case 101: rpn.msb = (uint8_t) value; return true;
            case 100: rpn.lsb = (uint8_t) value; return true;
            case 6: dataEntry (channel, rpn, value, true); return true;
            case 38: dataEntry (channel, rpn, value, false); return true;
            default: return false;
        }
    }

    int members() const noexcept { return memberChannels; }
    float memberBendRange() const noexcept { return memberBendSemitones; }
    float managerBendRange() const noexcept { return managerBendSemitones; }

private:
    struct Rpn
    {
        uint8_t msb = 127, lsb = 127; // 127/127: no parameter selected
        uint8_t coarse = 0;           // the last data entry MSB, for a following LSB
    };

    void dataEntry (int channel, Rpn& rpn, int value, bool coarse) noexcept
    {
        if (rpn.msb != 0)
            return;
        if (rpn.lsb == 0) // pitch bend sensitivity: semitones, then cents
        {
            if (coarse)
                rpn.coarse = (uint8_t) value;
            const float semitones = float (rpn.coarse) + (coarse ? 0.0f : float (value) / 100.0f);
            // A range set on any member channel holds for them all.
            (isMember (channel) ? memberBendSemitones : managerBendSemitones) = semitones;
        }
        else if (rpn.lsb == 6 && coarse && channel == kManager) // the zone's configuration
        {
            memberChannels = value > 15 ? 15 : value;
            memberBendSemitones = kDefaultMemberBendSemitones;
            managerBendSemitones = kDefaultManagerBendSemitones;
        }
    }

    int memberChannels = 15;
    float memberBendSemitones = kDefaultMemberBendSemitones;
    float managerBendSemitones = kDefaultManagerBendSemitones;
    std::array<Rpn, 16> parameter {};
};
} // namespace nvl
