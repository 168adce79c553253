// The A2 fast model against the straight-loop reference, per block size: ns per sample ("s/sample") and the
// multiple of real time at 48 kHz on one core ("x_realtime").

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_model.h"
#include "support/a2_reference.h"

namespace
{

namespace a2 = neural::wavenet::a2_fast;

constexpr double kSampleRate = 48000.0;

std::vector<float> weights_for(int ch)
{
    std::mt19937 rng(1234u + static_cast<unsigned>(ch));
    std::vector<float> w(a2_reference::weight_count(ch));
    const float scale = ch == 3 ? 0.2f : 0.08f;
    std::uniform_real_distribution<float> dist(-scale, scale);
    for(float& v : w)
        v = dist(rng);
    w.back() = 0.01f;
    return w;
}

std::vector<double> input_for(int frames)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> x(static_cast<std::size_t>(frames));
    for(double& v : x)
        v = dist(rng);
    return x;
}

nlohmann::json config_for(int ch)
{
    nlohmann::json activation = nlohmann::json::array();
    for(int i = 0; i < a2::kNumLayers; ++i)
        activation.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    nlohmann::json layer = {{"input_size", 1},
                            {"condition_size", 1},
                            {"channels", ch},
                            {"bottleneck", ch},
                            {"kernel_sizes", a2::kKernelSizes},
                            {"dilations", a2::kDilations},
                            {"activation", activation},
                            {"layer1x1", {{"active", true}, {"groups", 1}}},
                            {"head", {{"bias", true}, {"kernel_size", 16}, {"out_channels", 1}}}};
    return {{"head", nullptr}, {"head_scale", 0.01}, {"layers", nlohmann::json::array({layer})}};
}

void set_counters(benchmark::State& state, int block)
{
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["s/sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
}

// Args: block size, instruction set (3 channels only).
template <int CH> void BM_A2Fast(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const auto isa = static_cast<a2::KernelIsa>(state.range(1));
    if(!a2::kernel_isa_supported(isa))
    {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    auto config = a2::create_a2_fast_config(config_for(CH), kSampleRate);
    auto model = config->create(weights_for(CH), kSampleRate);
    auto& fast = dynamic_cast<a2::A2FastModel<CH>&>(*model);
    if constexpr(CH == 3)
        fast.use_kernels(isa);
    model->SetPrewarmOnReset(false);
    model->Reset(kSampleRate, block);

    std::vector<double> x = input_for(block);
    std::vector<double> y(static_cast<std::size_t>(block));
    double* in[] = {x.data()};
    double* out[] = {y.data()};
    for(auto _ : state)
    {
        model->process(in, out, block);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, block);
    state.SetLabel(CH == 3 ? a2::kernels3(isa).name : "eigen");
}

template <int CH> void BM_A2Reference(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    a2_reference::A2Reference reference(CH, weights_for(CH));
    const std::vector<double> xd = input_for(block);
    std::vector<float> x(xd.begin(), xd.end());
    std::vector<float> y(static_cast<std::size_t>(block));
    for(auto _ : state)
    {
        reference.process(x.data(), y.data(), block);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, block);
    state.SetLabel("scalar reference");
}

void fast3_args(benchmark::internal::Benchmark* b)
{
    for(a2::KernelIsa isa :
        {a2::KernelIsa::Avx2Fma, a2::KernelIsa::Sse2, a2::KernelIsa::Neon, a2::KernelIsa::Portable})
        for(int block : {32, 128, 512, 2048})
            b->Args({block, static_cast<int>(isa)});
}

void block_args(benchmark::internal::Benchmark* b)
{
    for(int block : {32, 128, 512, 2048})
        b->Args({block, static_cast<int>(a2::KernelIsa::Portable)});
}

BENCHMARK(BM_A2Fast<3>)->Apply(fast3_args)->ArgNames({"block", "isa"});
BENCHMARK(BM_A2Reference<3>)->Apply(block_args)->ArgNames({"block", ""});
BENCHMARK(BM_A2Fast<8>)->Apply(block_args)->ArgNames({"block", ""});
BENCHMARK(BM_A2Reference<8>)->Apply(block_args)->ArgNames({"block", ""});

} // namespace
