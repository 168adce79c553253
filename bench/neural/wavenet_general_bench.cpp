// The general WaveNet on the A2 document of the fast-path benchmark (same configuration, same weights), per
// block size: ns per sample ("s/sample") and the multiple of real time at 48 kHz on one core ("x_realtime"),
// to read beside BM_A2Fast.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "neural/dsp.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/config.h"
#include "support/a2_reference.h"

namespace
{

namespace a2 = neural::wavenet::a2_fast;

constexpr double kSampleRate = 48000.0;

// The fast-path benchmark's document: weights from the same generator and seed.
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

std::vector<double> input_for(int frames)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> x(static_cast<std::size_t>(frames));
    for(double& v : x)
        v = dist(rng);
    return x;
}

template <int CH> void BM_A2General(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    std::unique_ptr<neural::DSP> model =
        neural::wavenet::parse_config_json(config_for(CH), kSampleRate).create(weights_for(CH), kSampleRate);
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
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["s/sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
    state.SetLabel("general network");
}

void block_args(benchmark::internal::Benchmark* b)
{
    for(int block : {32, 128, 512, 2048})
        b->Args({block});
}

BENCHMARK(BM_A2General<3>)->Apply(block_args)->ArgNames({"block"});
BENCHMARK(BM_A2General<8>)->Apply(block_args)->ArgNames({"block"});

} // namespace
