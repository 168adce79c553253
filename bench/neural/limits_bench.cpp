// Documents at the engine's limits, and the reasonable models the limits must leave far inside, each loaded
// from its text as a host's file would be, in a process of its own: the time to parse the text into JSON
// ("parse_ms", the engine's bounded file reader), to build the model from it ("create_ms", get_dsp), to
// Reset(48 kHz, host block) with the prewarm ("reset_ms"), to run the first block after it ("first_ms") and
// a later block ("block_ms", the fastest of three), in milliseconds of one block of the document's host
// block size ("frames", 4096 unless the document names another); the memory the process held at its peak
// over the whole load, text and parsing included ("peak_MB", the resident set's high-water mark, measured
// from the moment the text is on disk), the memory the limits count ("counted_MB"), the text ("text_MB") and
// what the parsed document takes as the document-size limit counts it ("document_MB").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "neural/document_bounds.h"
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

/// What one load measured, passed from the child process to the benchmark.
struct Figures
{
    double parse_ms = 0.0;
    double create_ms = 0.0;
    double reset_ms = 0.0;
    double first_ms = 0.0;
    double block_ms = 0.0;
    double peak_bytes = 0.0;
    double counted_bytes = 0.0;
    double text_bytes = 0.0;
    double document_bytes = 0.0;
    double operations = 0.0;
    double prewarm_operations = 0.0;
    char error[256] = {};
};

/// Starts the resident set's high-water mark afresh (Linux); false where it cannot.
bool restart_peak_memory()
{
#if defined(__linux__)
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.flush();
    return static_cast<bool>(clear_refs);
#else
    return false;
#endif
}

/// The resident set's high-water mark, in bytes: since restart_peak_memory where it worked, else since the
/// process began.
double peak_memory()
{
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    for(std::string line; std::getline(status, line);)
        if(line.rfind("VmHWM:", 0) == 0)
            return 1024.0 * std::stod(line.substr(6));
#endif
    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return static_cast<double>(usage.ru_maxrss);
#else
    return 1024.0 * static_cast<double>(usage.ru_maxrss);
#endif
}

/// The load, in the child: the document's text is written to a file first, everything it took to make it is
/// given back, and the peak is measured from there.
Figures measure(const NamedDocument& named)
{
    Figures figures;
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("drovenmark_limits_bench_" + std::to_string(getpid()) + ".json");
    {
        const nlohmann::json document = named.make();
        figures.document_bytes = static_cast<double>(neural::document_bytes(document));
        const std::string text = document.dump();
        figures.text_bytes = static_cast<double>(text.size());
        std::ofstream(path, std::ios::binary) << text;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    restart_peak_memory();

    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<nlohmann::json> document =
        std::make_unique<nlohmann::json>(neural::read_document_file(path));
    figures.parse_ms = milliseconds_since(start);
    std::filesystem::remove(path);
    start = std::chrono::steady_clock::now();
    std::unique_ptr<neural::DSP> model = neural::get_dsp(*document, neural::DspLoadOptions{false});
    document.reset(); // as the file overload of get_dsp frees it
    figures.create_ms = milliseconds_since(start);

    const int frames = named.host_block;
    start = std::chrono::steady_clock::now();
    model->ResetAndPrewarm(48000.0, frames);
    figures.reset_ms = milliseconds_since(start);

    std::vector<std::vector<double>> inputs(static_cast<std::size_t>(model->NumInputChannels()),
                                            std::vector<double>(static_cast<std::size_t>(frames), 0.1));
    std::vector<std::vector<double>> outputs(static_cast<std::size_t>(model->NumOutputChannels()),
                                             std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    std::vector<double*> in, out;
    for(auto& channel : inputs)
        in.push_back(channel.data());
    for(auto& channel : outputs)
        out.push_back(channel.data());
    start = std::chrono::steady_clock::now();
    model->process(in.data(), out.data(), frames);
    figures.first_ms = milliseconds_since(start);
    figures.block_ms = 1e300;
    for(int i = 0; i < 3; ++i)
    {
        start = std::chrono::steady_clock::now();
        model->process(in.data(), out.data(), frames);
        figures.block_ms = std::min(figures.block_ms, milliseconds_since(start));
    }
    benchmark::DoNotOptimize(out[0][0]);

    figures.peak_bytes = peak_memory();
    figures.counted_bytes = static_cast<double>(model->GetMemoryBytes());
    figures.operations = static_cast<double>(model->GetOperationsPerSample());
    figures.prewarm_operations = static_cast<double>(neural::prewarm_samples(*model)) * figures.operations;
    return figures;
}

/// Runs `measure` in a child process, so that the peak is this document's alone.
Figures measure_in_own_process(const NamedDocument& named)
{
    Figures figures;
    int channel[2];
    if(pipe(channel) != 0)
    {
        std::snprintf(figures.error, sizeof(figures.error), "pipe: %s", std::strerror(errno));
        return figures;
    }
    const pid_t child = fork();
    if(child == 0)
    {
        close(channel[0]);
        Figures measured;
        try
        {
            measured = measure(named);
        }
        catch(const std::exception& e)
        {
            std::snprintf(measured.error, sizeof(measured.error), "%s", e.what());
        }
        const ssize_t written = write(channel[1], &measured, sizeof(measured));
        _exit(written == static_cast<ssize_t>(sizeof(measured)) ? 0 : 1);
    }
    close(channel[1]);
    const ssize_t got = child > 0 ? read(channel[0], &figures, sizeof(figures)) : -1;
    close(channel[0]);
    int status = 0;
    if(child > 0)
        waitpid(child, &status, 0);
    if(got != static_cast<ssize_t>(sizeof(figures)) && figures.error[0] == '\0')
        std::snprintf(figures.error, sizeof(figures.error), "the measuring process failed (status %d)",
                      status);
    return figures;
}

// Arg: document index.
void BM_DocumentAtALimit(benchmark::State& state)
{
    const NamedDocument& named = documents()[static_cast<std::size_t>(state.range(0))];
    Figures figures;
    for(auto _ : state)
        figures = measure_in_own_process(named);
    state.SetLabel(named.name);
    if(figures.error[0] != '\0')
    {
        state.SkipWithError(figures.error);
        return;
    }
    state.counters["parse_ms"] = figures.parse_ms;
    state.counters["create_ms"] = figures.create_ms;
    state.counters["reset_ms"] = figures.reset_ms;
    state.counters["first_ms"] = figures.first_ms;
    state.counters["block_ms"] = figures.block_ms;
    state.counters["frames"] = named.host_block;
    state.counters["peak_MB"] = figures.peak_bytes / 1e6;
    state.counters["counted_MB"] = figures.counted_bytes / 1e6;
    state.counters["text_MB"] = figures.text_bytes / 1e6;
    state.counters["document_MB"] = figures.document_bytes / 1e6;
    state.counters["kops"] = figures.operations / 1e3;
    state.counters["prewarm_Gops"] = figures.prewarm_operations / 1e9;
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
