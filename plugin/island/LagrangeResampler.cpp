#include "LagrangeResampler.h"

#include <algorithm>
#include <type_traits>

namespace velmora_sound
{
namespace
{
constexpr int kLanes = 8;
constexpr int kTaps = LagrangeResampler::historySize;

// The four factors that weigh tap K (0 = oldest) at each lane's offset, in the order they multiply its
// sample: for every other tap j from 0 to 4, (j - 2 - offset) times the single-precision reciprocal of
// (j - K).
struct Factors
{
    float f[kTaps][kTaps - 1][kLanes];
};

template <int K> inline void tapFactors(const float (&offsets)[kLanes], float (&f)[kTaps - 1][kLanes])
{
    int step = 0;
    const auto factor = [&](auto distance, float position)
    {
        constexpr int d = decltype(distance)::value;
        if constexpr(d != 0)
        {
            for(int l = 0; l < kLanes; ++l)
                f[step][l] = (position - offsets[l]) * (1.0f / d);
            ++step;
        }
    };
    factor(std::integral_constant<int, 0 - K>{}, -2.0f);
    factor(std::integral_constant<int, 1 - K>{}, -1.0f);
    factor(std::integral_constant<int, 2 - K>{}, 0.0f);
    factor(std::integral_constant<int, 3 - K>{}, 1.0f);
    factor(std::integral_constant<int, 4 - K>{}, 2.0f);
}

inline void computeFactors(const float (&offsets)[kLanes], Factors& factors)
{
    tapFactors<0>(offsets, factors.f[0]);
    tapFactors<1>(offsets, factors.f[1]);
    tapFactors<2>(offsets, factors.f[2]);
    tapFactors<3>(offsets, factors.f[3]);
    tapFactors<4>(offsets, factors.f[4]);
}

// Lane by lane, so the compiler turns each step into vector operations: the result starts at 0 and adds the
// weighted taps from the oldest, each tap's sample multiplied by its factors one after another.
inline void evaluate(const float (&taps)[kTaps][kLanes], const Factors& factors, float (&result)[kLanes])
{
    for(int l = 0; l < kLanes; ++l)
        result[l] = 0.0f;
    for(int k = 0; k < kTaps; ++k)
        for(int l = 0; l < kLanes; ++l)
        {
            float weighted = taps[k][l];
            weighted *= factors.f[k][0][l];
            weighted *= factors.f[k][1][l];
            weighted *= factors.f[k][2][l];
            weighted *= factors.f[k][3][l];
            result[l] += weighted;
        }
}

// Streams that share positions (one, or a pedal's two channels in step): positions advance one output after
// the other, exactly as JUCE's do, and each group of outputs is evaluated in vector steps. After c samples
// consumed, the five most recent ones of a stream are input[c - 5] ... input[c - 1].
template <int Streams>
int run(double speedRatio, double& position, const float* const (&inputs)[Streams],
        float* const (&outputs)[Streams], int numOutputs)
{
    double pos = position;
    int consumed = 0;
    float taps[Streams][kTaps][kLanes] = {};
    float offsets[kLanes] = {};
    Factors factors;
    float result[kLanes];
    for(int first = 0; first < numOutputs; first += kLanes)
    {
        const int lanes = std::min(kLanes, numOutputs - first);
        for(int l = 0; l < lanes; ++l)
        {
            while(pos >= 1.0)
            {
                ++consumed;
                pos -= 1.0;
            }
            offsets[l] = static_cast<float>(pos);
            for(int s = 0; s < Streams; ++s)
                for(int k = 0; k < kTaps; ++k)
                    taps[s][k][l] = inputs[s][consumed - kTaps + k];
            pos += speedRatio;
        }
        computeFactors(offsets, factors);
        for(int s = 0; s < Streams; ++s)
        {
            evaluate(taps[s], factors, result);
            std::copy(result, result + lanes, outputs[s] + first);
        }
    }
    position = pos;
    return consumed;
}
} // namespace

int LagrangeResampler::process(double speedRatio, const float* input, float* output, int numOutputs)
{
    const float* const inputs[1] = {input};
    float* const outputs[1] = {output};
    return run<1>(speedRatio, position, inputs, outputs, numOutputs);
}

int LagrangeResampler::processPair(double speedRatio, LagrangeResampler& a, const float* inputA,
                                   float* outputA, LagrangeResampler& b, const float* inputB, float* outputB,
                                   int numOutputs)
{
    const float* const inputs[2] = {inputA, inputB};
    float* const outputs[2] = {outputA, outputB};
    const int consumed = run<2>(speedRatio, a.position, inputs, outputs, numOutputs);
    b.position = a.position;
    return consumed;
}
} // namespace velmora_sound
