// Documents at the engine's memory, work-per-sample and prewarm-work limits, and the reasonable models the
// limits must leave far inside: the time a load takes (get_dsp), a Reset(48 kHz, 4096) with its prewarm and
// one 4096-frame block at 48 kHz, in milliseconds, and the memory the model holds as the limits count it
// ("counted_MB") and as the heap grew over the load, reset and block ("heap_MB", glibc only).

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "neural/get_dsp.h"
#include "neural/prewarm_work.h"
#include "support/a2_config.h"
#include "support/a2_reference.h"
#include "support/limit_documents.h"
#include "support/standard_wavenet.h"

namespace
{

namespace docs = test_support::limit_documents;
using test_support::limit_documents::NamedDocument;

double heap_bytes()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
#else
    return 0.0;
#endif
}

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const std::vector<NamedDocument>& documents()
{
    static const std::vector<NamedDocument> list = []
    {
        std::vector<NamedDocument> all = {
            {"embedded profile shape (A2)",
             []
             {
                 return test_support::model_document(
                     "WaveNet", test_support::a2_config(3),
                     test_support::portable_weights(a2_reference::weight_count(3), 4, 0.2));
             }},
            {"standard WaveNet", test_support::standard_wavenet_document},
            {"LSTM 2 x 128 at 96 kHz", [] { return docs::lstm(2, 128, 96000.0); }},
        };
        for(const NamedDocument& document : docs::documents_at_the_limits())
            all.push_back(document);
        return all;
    }();
    return list;
}

// Arg: document index.
void BM_DocumentAtALimit(benchmark::State& state)
{
    const NamedDocument& named = documents()[static_cast<std::size_t>(state.range(0))];
    const nlohmann::json document = named.make();
    double load = 0.0, reset = 0.0, block = 0.0, heap = 0.0, counted = 0.0, operations = 0.0, prewarm = 0.0;
    for(auto _ : state)
    {
        const double heap_before = heap_bytes();
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<neural::DSP> model = neural::get_dsp(document, neural::DspLoadOptions{false});
        load = milliseconds_since(start);
        start = std::chrono::steady_clock::now();
        model->ResetAndPrewarm(48000.0, 4096);
        reset = milliseconds_since(start);
        std::vector<std::vector<double>> inputs(static_cast<std::size_t>(model->NumInputChannels()),
                                                std::vector<double>(4096, 0.1));
        std::vector<std::vector<double>> outputs(static_cast<std::size_t>(model->NumOutputChannels()),
                                                 std::vector<double>(4096, 0.0));
        std::vector<double*> in, out;
        for(auto& channel : inputs)
            in.push_back(channel.data());
        for(auto& channel : outputs)
            out.push_back(channel.data());
        start = std::chrono::steady_clock::now();
        model->process(in.data(), out.data(), 4096);
        block = milliseconds_since(start);
        heap = heap_bytes() - heap_before;
        counted = static_cast<double>(model->GetMemoryBytes());
        operations = static_cast<double>(model->GetOperationsPerSample());
        prewarm = static_cast<double>(neural::prewarm_samples(*model)) * operations;
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.SetLabel(named.name);
    state.counters["load_ms"] = load;
    state.counters["reset_ms"] = reset;
    state.counters["block_ms"] = block;
    state.counters["counted_MB"] = counted / 1e6;
    state.counters["heap_MB"] = heap / 1e6;
    state.counters["kops"] = operations / 1e3;
    state.counters["prewarm_Gops"] = prewarm / 1e9;
}
BENCHMARK(BM_DocumentAtALimit)
    ->DenseRange(0, static_cast<int>(documents().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Documents the engine once loaded and spent seconds, gigabytes or many times real
// time on: the time the load takes to refuse each (building the document not counted). Arg: its index.
void BM_CostlyDocumentRefused(benchmark::State& state)
{
    const NamedDocument& named = docs::costly_documents()[static_cast<std::size_t>(state.range(0))];
    const nlohmann::json document = named.make();
    for(auto _ : state)
    {
        try
        {
            neural::get_dsp(document, neural::DspLoadOptions{false});
            state.SkipWithError("loaded");
        }
        catch(const std::exception& e)
        {
            state.SetLabel(named.name + ": " + e.what());
        }
    }
}
BENCHMARK(BM_CostlyDocumentRefused)
    ->DenseRange(0, static_cast<int>(docs::costly_documents().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
