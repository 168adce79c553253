// Hot-path kernels of the engine core: convolution layers and activations, per block.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "neural/activations.h"
#include "neural/conv.h"

namespace
{

// Seed 1 is fixed, so every call with the same shape gives the same matrix and every run sees
// identical input; values fill the storage directly in Eigen's column-major order.
Eigen::MatrixXf random_signal(long rows, long cols)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Eigen::MatrixXf m(rows, cols);
    for(long i = 0; i < m.size(); ++i)
        m.data()[i] = dist(rng);
    return m;
}

// Seed 2 is fixed, so the weights repeat from run to run; they lie in [-0.5, 0.5).
std::vector<float> random_weights(long n)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> w(static_cast<std::size_t>(n));
    for(auto& v : w)
        v = dist(rng);
    return w;
}

// Args: channels, kernel size, dilation, block size.
void BM_Conv1D_Process(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(3));
    // Kernel size comes from range(1) and dilation from range(2), so {16, 3, 8, 512} is 16
    // channels, 3 taps, dilation 8 and 512-frame blocks.
    neural::Conv1D conv(channels, channels, static_cast<int>(state.range(1)), 1,
                        static_cast<int>(state.range(2)), 1);
    // Sized from the layer's own count, so set_weights_ finds exactly as many values as the layer
    // reads.
    auto weights = random_weights(conv.get_num_weights());
    auto it = weights.begin();
    conv.set_weights_(it);
    // Buffers are sized for the block before the timed loop, so only Process is measured.
    conv.SetMaxBufferSize(block);
    const Eigen::MatrixXf input = random_signal(channels, block);
    for(auto _ : state)
    {
        conv.Process(input, block);
        // Touching the output keeps the compiler from dropping the Process call as unused.
        benchmark::DoNotOptimize(conv.GetOutput().data());
    }
    // Items are frames, so the reported rate is frames per second.
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1D_Process)
    ->Args({3, 3, 8, 64})
    ->Args({3, 3, 8, 512})
    ->Args({16, 3, 8, 64})
    ->Args({16, 3, 8, 512})
    ->Args({16, 16, 1, 512});

void BM_Conv1D_Depthwise(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    // Kernel 3 and dilation 4 are fixed, and the last argument is the channel count where
    // BM_Conv1D_Process passes 1.
    neural::Conv1D conv(channels, channels, 3, 1, 4, channels);
    auto weights = random_weights(conv.get_num_weights());
    auto it = weights.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(block);
    const Eigen::MatrixXf input = random_signal(channels, block);
    for(auto _ : state)
    {
        conv.Process(input, block);
        benchmark::DoNotOptimize(conv.GetOutput().data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1D_Depthwise)->Args({16, 512});

// Args: in channels, out channels, block size.
void BM_Conv1x1_Process(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(2));
    neural::Conv1x1 mix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true, 1);
    // In x out weights plus one per output: {16, 16} needs 272 values and {16, 1} needs 17.
    auto weights = random_weights(state.range(0) * state.range(1) + state.range(1));
    auto it = weights.begin();
    mix.set_weights_(it);
    mix.SetMaxBufferSize(block);
    const Eigen::MatrixXf input = random_signal(state.range(0), block);
    for(auto _ : state)
    {
        mix.process_(input, block);
        benchmark::DoNotOptimize(mix.GetOutput().data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1x1_Process)->Args({3, 3, 512})->Args({16, 16, 512})->Args({16, 1, 512});

// Arg: index into the kinds below; 4096 values per call.
void BM_Activation_Apply(benchmark::State& state)
{
    using neural::activations::Activation;
    // The order fixes what DenseRange(0, 6) means: index 0 is Tanh and 6 is LeakyHardtanh, so a
    // new kind also needs the range widened.
    static const char* kinds[] = {"Tanh", "Fasttanh",  "Sigmoid",      "SiLU",
                                  "ReLU", "Hardswish", "LeakyHardtanh"};
    const char* kind = kinds[state.range(0)];
    state.SetLabel(kind);
    const auto activation = Activation::get_activation(std::string(kind));
    // Scaling by 3 spreads the inputs over roughly -3 to 3.
    const Eigen::MatrixXf source = random_signal(16, 256) * 3.0f;
    Eigen::MatrixXf work = source;
    for(auto _ : state)
    {
        // apply works in place, so the source is copied back each pass; the copy counts in the
        // timing.
        work = source;
        activation->apply(work);
        benchmark::DoNotOptimize(work.data());
    }
    // 16 x 256 gives 4096 values per iteration.
    state.SetItemsProcessed(state.iterations() * work.size());
}
BENCHMARK(BM_Activation_Apply)->DenseRange(0, 6);

void BM_Activation_LUT(benchmark::State& state)
{
    // A 4096-entry table of tanh over [-8, 8], run on the same scaled input as the Tanh and
    // Fasttanh cases so the figures compare.
    neural::activations::FastLUTActivation lut(-8.0f, 8.0f, 4096, [](float x) { return std::tanh(x); });
    const Eigen::MatrixXf source = random_signal(16, 256) * 3.0f;
    Eigen::MatrixXf work = source;
    for(auto _ : state)
    {
        work = source;
        lut.apply(work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * work.size());
}
BENCHMARK(BM_Activation_LUT);

} // namespace
