/*
 * Provides a slow, direct float implementation of the 23-layer A2 WaveNet to check a faster model
 * against. The constructor lays the flat weight stream out as per-layer offsets and allocates
 * zeroed histories. process then runs a block through the input mix, each dilated layer in turn
 * and the 16-tap head. It carries each layer's last lookback frames and the head's last 15 frames
 * into the next call, so a signal split into blocks of any size goes through the same sums as one
 * long block.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace a2_reference
{

// Layer i has kernel kKernelSizes[i] and dilation kDilations[i]; index 15, for example, has kernel
// 15 and dilation 13, so its lookback is (15-1)*13 = 182 frames.
inline constexpr std::array<int, 23> kKernelSizes = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                     6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
inline constexpr std::array<int, 23> kDilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                   101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

/// Length of the weight stream of an A2 network with `ch` channels.
inline std::size_t weight_count(int ch)
{
    // Counted in stream order: ch input-mix weights; per layer a ch*ch*k convolution, a ch*ch 1x1
    // matrix and three ch vectors; then 16*ch head taps plus head bias and scale. For ch=1: the
    // kernels sum to 156, the layers give 156+23*4 = 248, and the total is 1+248+16+2 = 267.
    std::size_t count = static_cast<std::size_t>(ch);
    for(int k : kKernelSizes)
        count += static_cast<std::size_t>(ch * ch * k + ch * ch + 3 * ch);
    return count + 16 * static_cast<std::size_t>(ch) + 2;
}

/// The A2 network written as straight loops over the weight stream, in float, each sum in the order the fast
/// model documents. Keeps each layer's input history as a plain array (no rings); zero history at start.
class A2Reference
{
public:
    A2Reference(int channels, std::vector<float> weights) : ch(channels), w(std::move(weights))
    {
        if(w.size() != weight_count(ch))
            throw std::invalid_argument("A2Reference: wrong weight count");
        // Walks the stream in the order weight_count counts it: per layer conv, bias, mixin, 1x1
        // weights, 1x1 bias; the head begins where the last layer ends.
        std::size_t offset = static_cast<std::size_t>(ch);
        for(std::size_t i = 0; i < layers.size(); ++i)
        {
            Layer& layer = layers[i];
            layer.k = kKernelSizes[i];
            layer.d = kDilations[i];
            layer.lookback = (layer.k - 1) * layer.d;
            layer.conv = offset;
            offset += static_cast<std::size_t>(ch * ch * layer.k);
            layer.bias = offset;
            layer.mixin = offset + ch;
            layer.w1x1 = offset + 2 * ch;
            layer.b1x1 = offset + 2 * ch + ch * ch;
            offset += static_cast<std::size_t>(ch * ch + 3 * ch);
            layer.history.assign(static_cast<std::size_t>(layer.lookback * ch), 0.0f);
        }
        head = offset;
        head_history.assign(static_cast<std::size_t>(15 * ch), 0.0f);
    }

    void process(const float* input, float* output, int n)
    {
        const std::size_t frames = static_cast<std::size_t>(n);
        // residual holds each frame's input to the current layer, starting as the input sample
        // scaled by the ch input-mix weights w[0..ch).
        residual.assign(frames * ch, 0.0f);
        head_sum.assign(frames * ch, 0.0f);
        for(int t = 0; t < n; ++t)
            for(int c = 0; c < ch; ++c)
                residual[t * ch + c] = w[c] * input[t];

        std::vector<float> a(ch);
        for(Layer& layer : layers)
        {
            // x = [history | this block's layer input], frame-major.
            x.assign(layer.history.begin(), layer.history.end());
            // x is a copy made before the layer runs, so the convolution reads this layer's inputs
            // while residual already gathers the next layer's.
            x.insert(x.end(), residual.begin(), residual.end());
            const int L = layer.lookback;
            for(int t = 0; t < n; ++t)
            {
                for(int o = 0; o < ch; ++o)
                {
                    float z = w[layer.bias + o];
                    // Tap j reaches back (k-1-j)*d frames, and frame t sits at row L+t behind L
                    // history rows, so the row index is never below 0; tap k-1 is the current
                    // frame.
                    for(int j = 0; j < layer.k; ++j)
                        for(int c = 0; c < ch; ++c)
                            z = z + w[layer.conv + (o * ch + c) * layer.k + j] *
                                        x[(L + t - (layer.k - 1 - j) * layer.d) * ch + c];
                    // Every layer also takes the raw input sample, not only the residual.
                    z = z + w[layer.mixin + o] * input[t];
                    // Leaky ReLU with slope 0.01.
                    a[o] = z >= 0.0f ? z : 0.01f * z;
                }
                for(int o = 0; o < ch; ++o)
                {
                    // The head's input is the sum of every layer's activations, taken before the
                    // 1x1 mix.
                    head_sum[t * ch + o] += a[o];
                    float r = w[layer.b1x1 + o];
                    for(int c = 0; c < ch; ++c)
                        r = r + w[layer.w1x1 + o * ch + c] * a[c];
                    residual[t * ch + o] = residual[t * ch + o] + r;
                }
            }
            // The last L frames of x become the next call's history; this holds even when n < L,
            // because x still holds older history.
            std::copy(x.end() - static_cast<std::ptrdiff_t>(L * ch), x.end(), layer.history.begin());
        }

        x.assign(head_history.begin(), head_history.end());
        x.insert(x.end(), head_sum.begin(), head_sum.end());
        // Bias and scale are the two weights after the 16*ch head taps, which are laid out as
        // c*16+j.
        const float head_bias = w[head + 16 * ch];
        const float head_scale = w[head + 16 * ch + 1];
        for(int t = 0; t < n; ++t)
        {
            float y = head_bias;
            for(int j = 0; j < 16; ++j)
                for(int c = 0; c < ch; ++c)
                    y = y + w[head + c * 16 + j] * x[(t + j) * ch + c];
            output[t] = y * head_scale;
        }
        std::copy(x.end() - static_cast<std::ptrdiff_t>(15 * ch), x.end(), head_history.begin());
    }

private:
    struct Layer
    {
        int k = 0, d = 0, lookback = 0;
        std::size_t conv = 0, bias = 0, mixin = 0, w1x1 = 0, b1x1 = 0;
        std::vector<float> history;
    };

    int ch;
    std::vector<float> w;
    std::array<Layer, 23> layers;
    std::size_t head = 0;
    std::vector<float> head_history;
    std::vector<float> residual, head_sum, x;
};

} // namespace a2_reference
