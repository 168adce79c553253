// The documents at the engine's limits run as a host runs them: 4096 frames of audio in host blocks of a
// given size (the limits hold from 32 frames; 1 and 16 show what shorter blocks cost), after a Reset for
// that size (without prewarm), reported as the slowest of the timed passes in milliseconds per 4096 frames
// ("ms_per_4096"); and the switch of a container's submodel, which resets (and prewarms) the submodel it
// switches to, in milliseconds per switch ("worst_ms").

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "neural/container.h"
#include "neural/get_dsp.h"
#include "support/limit_documents.h"

namespace
{

namespace docs = test_support::limit_documents;

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Args: document index, host block size.
void BM_HostBlocksAtALimit(benchmark::State& state)
{
    const auto& documents = docs::documents_at_the_limits();
    const auto index = static_cast<std::size_t>(state.range(0));
    if(index >= documents.size())
    {
        state.SkipWithError("no such document");
        return;
    }
    const docs::NamedDocument& named = documents[index];
    const int block = static_cast<int>(state.range(1));
    std::unique_ptr<neural::DSP> model;
    try
    {
        model = neural::get_dsp(named.make(), neural::DspLoadOptions{false});
    }
    catch(const std::exception& e)
    {
        state.SkipWithError(e.what());
        return;
    }
    model->Reset(48000.0, block);
    constexpr int kFrames = 4096;
    std::vector<std::vector<double>> inputs(static_cast<std::size_t>(model->NumInputChannels()),
                                            std::vector<double>(kFrames, 0.1));
    std::vector<std::vector<double>> outputs(static_cast<std::size_t>(model->NumOutputChannels()),
                                             std::vector<double>(kFrames, 0.0));
    std::vector<double*> in(inputs.size()), out(outputs.size());
    const auto run = [&]
    {
        for(int start = 0; start < kFrames; start += block)
        {
            for(std::size_t c = 0; c < inputs.size(); ++c)
                in[c] = inputs[c].data() + start;
            for(std::size_t c = 0; c < outputs.size(); ++c)
                out[c] = outputs[c].data() + start;
            model->process(in.data(), out.data(), block);
        }
    };
    run(); // the first pass touches the buffers
    double worst = 0.0;
    for(auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double ms = milliseconds_since(start);
        worst = ms > worst ? ms : worst;
        state.SetIterationTime(ms / 1e3);
        benchmark::DoNotOptimize(outputs[0][0]);
    }
    state.SetLabel(named.name);
    state.counters["ms_per_4096"] = worst;
    state.counters["kops"] = static_cast<double>(model->GetOperationsPerSample()) / 1e3;
}

void host_block_args(benchmark::internal::Benchmark* b)
{
    for(int document = 0; document < static_cast<int>(docs::documents_at_the_limits().size()); ++document)
        for(const int block : {1, 16, 32, 256, 4096})
            b->Args({document, block});
}
BENCHMARK(BM_HostBlocksAtALimit)
    ->Apply(host_block_args)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A container of three copies of `submodel`, reset (and prewarmed) for 4096-frame blocks at 48 kHz, switched
// from submodel to submodel: milliseconds per switch. Arg: document index (only containers run).
void BM_ContainerSwitchAtALimit(benchmark::State& state)
{
    const auto& documents = docs::documents_at_the_limits();
    const auto index = static_cast<std::size_t>(state.range(0));
    const docs::NamedDocument& named = documents[index];
    std::unique_ptr<neural::DSP> model = neural::get_dsp(named.make(), neural::DspLoadOptions{true});
    auto* container = dynamic_cast<neural::container::ContainerModel*>(model.get());
    if(container == nullptr || container->GetNumSubmodels() < 2)
    {
        state.SkipWithError("not a container");
        return;
    }
    model->Reset(48000.0, 4096);
    const auto breakpoints = container->GetSlimmableSizeBreakpoints();
    std::size_t next = 0;
    double worst = 0.0;
    for(auto _ : state)
    {
        const double size = next < breakpoints.size() ? breakpoints[next] - 1e-3 : 1.0;
        next = (next + 1) % (breakpoints.size() + 1);
        const auto start = std::chrono::steady_clock::now();
        container->SetSlimmableSize(size);
        const double ms = milliseconds_since(start);
        worst = ms > worst ? ms : worst;
        state.SetIterationTime(ms / 1e3);
    }
    state.SetLabel(named.name);
    state.counters["worst_ms"] = worst;
}

void container_args(benchmark::internal::Benchmark* b)
{
    const auto& documents = docs::documents_at_the_limits();
    for(int document = 0; document < static_cast<int>(documents.size()); ++document)
        if(documents[static_cast<std::size_t>(document)].name.find("container") != std::string::npos)
            b->Arg(document);
}
BENCHMARK(BM_ContainerSwitchAtALimit)
    ->Apply(container_args)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
