#include "LagrangeResampler.h"

#include <algorithm>

namespace velmora_sound
{
namespace
{
constexpr int kLanes = 8;

// a *= b / distance, with the reciprocal taken in single precision first; a distance of 0 leaves a as it is.
template <int Distance> inline void scaleBy(float& a, float b)
{
    if constexpr(Distance != 0)
        a *= b * (1.0f / Distance);
}

// The weight of tap K (0 = oldest) applied to its sample: the sample times (offset of each other tap, taken
// from the evaluation point) over (distance between the taps), one factor after another from tap 0 to 4.
template <int K> inline float weighted(float sample, float offset)
{
    scaleBy<0 - K>(sample, -2.0f - offset);
    scaleBy<1 - K>(sample, -1.0f - offset);
    scaleBy<2 - K>(sample, 0.0f - offset);
    scaleBy<3 - K>(sample, 1.0f - offset);
    scaleBy<4 - K>(sample, 2.0f - offset);
    return sample;
}

// Lane by lane, so the compiler turns each step into vector operations; every lane runs the same sequence.
void evaluate(const float (&taps)[LagrangeResampler::historySize][kLanes], const float (&offsets)[kLanes],
              float (&result)[kLanes])
{
    for(int l = 0; l < kLanes; ++l)
        result[l] = 0.0f;
    for(int l = 0; l < kLanes; ++l)
        result[l] += weighted<0>(taps[0][l], offsets[l]);
    for(int l = 0; l < kLanes; ++l)
        result[l] += weighted<1>(taps[1][l], offsets[l]);
    for(int l = 0; l < kLanes; ++l)
        result[l] += weighted<2>(taps[2][l], offsets[l]);
    for(int l = 0; l < kLanes; ++l)
        result[l] += weighted<3>(taps[3][l], offsets[l]);
    for(int l = 0; l < kLanes; ++l)
        result[l] += weighted<4>(taps[4][l], offsets[l]);
}
} // namespace

int LagrangeResampler::process(double speedRatio, const float* input, float* output, int numOutputs)
{
    // After c samples consumed, the five most recent ones are input[c - 5] ... input[c - 1].
    const float* history = input - historySize;
    double pos = position;
    int consumed = 0;
    // Positions advance one output after the other, exactly as JUCE's do; the taps and offsets of a group
    // of outputs are gathered, then the group is evaluated in vector steps.
    auto gather = [&](float(&taps)[historySize][kLanes], float(&offsets)[kLanes], int lanes)
    {
        for(int l = 0; l < lanes; ++l)
        {
            while(pos >= 1.0)
            {
                ++consumed;
                pos -= 1.0;
            }
            offsets[l] = static_cast<float>(pos);
            for(int k = 0; k < historySize; ++k)
                taps[k][l] = history[consumed + k];
            pos += speedRatio;
        }
    };
    float taps[historySize][kLanes];
    float offsets[kLanes];
    float result[kLanes];
    int first = 0;
    for(; first + kLanes <= numOutputs; first += kLanes)
    {
        gather(taps, offsets, kLanes);
        evaluate(taps, offsets, result);
        std::copy(result, result + kLanes, output + first);
    }
    if(first < numOutputs)
    {
        const int lanes = numOutputs - first;
        // Unused lanes evaluate zeros.
        for(auto& tap : taps)
            std::fill(tap, tap + kLanes, 0.0f);
        std::fill(offsets, offsets + kLanes, 0.0f);
        gather(taps, offsets, lanes);
        evaluate(taps, offsets, result);
        std::copy(result, result + lanes, output + first);
    }
    position = pos;
    return consumed;
}
} // namespace velmora_sound
