#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/get_dsp.h"
#include "neural/kernel_choice.h"
#include "neural/products.h"
#include "support/a2_config.h"
#include "support/a2_reference.h"
#include "support/heap_usage.h"
#include "support/limit_documents.h"
#include "support/model_signals.h"
#include "support/standard_wavenet.h"

// What Reset prepares a model for: the first block after it finds every buffer in place (no page mapped,
// no history grown on the audio thread), and a host that prepares blocks longer than the reference block of
// 4096 frames gets no more memory than the model counts, with the output its slices would give.

namespace
{

using nlohmann::json;
using test_support::Signal;
namespace docs = test_support::limit_documents;

struct Route
{
    std::string name;
    json document;
    /// Floats a frame of a block allocates while it runs: a ConvNet copies its input and each block's output
    /// on every call.
    int temporary_floats_per_frame = 0;
};

/// One document per route a block takes through the engine.
std::vector<Route> routes()
{
    // Small models: their block buffers still span hundreds of pages.
    json conditioned = docs::grouped_wavenet(8, 1, 2, 3, false);
    conditioned["config"]["condition_dsp"] = docs::grouped_wavenet(4, 1, 2, 3, true);
    json slimmable = docs::grouped_wavenet(8, 1, 2, 3, false);
    slimmable["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    return {
        {"WaveNet, gated with FiLMs", docs::gated_film_wavenet(8, 2)},
        {"WaveNet, grouped and gated", docs::grouped_wavenet(16, 4, 2, 3, true, 300)},
        {"WaveNet, depthwise", docs::grouped_wavenet(32, 32, 2, 5, false)},
        {"WaveNet with a condition model", conditioned},
        {"WaveNet, slimmable", slimmable},
        {"A2 fast path",
         test_support::model_document("WaveNet", test_support::a2_config(3),
                                      test_support::portable_weights(a2_reference::weight_count(3), 4, 0.2))},
        {"A2 fast path, 8 channels",
         test_support::model_document("WaveNet", test_support::a2_config(8),
                                      test_support::portable_weights(a2_reference::weight_count(8), 4, 0.2))},
        {"ConvNet", docs::convnet(16, 1, 2, 1, 3000), 1 + 16 + 1},
        {"Linear, direct", docs::linear(2, 200)},
        {"Linear, partitioned FFT", docs::linear(2, 5000, "auto")},
        {"LSTM", docs::lstm(2, 32, 48000.0)},
        {"container", docs::container_of(docs::grouped_wavenet(8, 1, 2, 3, false), 2)},
    };
}

std::unique_ptr<neural::DSP> load(const json& document)
{
    return neural::get_dsp(document, neural::DspLoadOptions{false});
}

/// Channel pointers to a signal's frames from `start` on.
std::vector<double*> pointers(Signal& signal, std::size_t start = 0)
{
    std::vector<double*> result;
    for(auto& channel : signal)
        result.push_back(channel.data() + start);
    return result;
}

// Reset sizes the block buffers and writes them, so the first block maps no new pages: before, a prewarm in
// short pieces left most of each 4096-frame buffer untouched, and the first block took every page fault on
// the audio thread (a gated FiLM WaveNet of 36 layers grew by 190 MB inside it), and a Linear model grew its
// input history there. Prepared for the reference block and for a shorter host block, with and without a
// prewarm.
TEST(PreparedBlocks, TheFirstBlockAfterResetMapsNoNewMemory)
{
#if defined(DROVENMARK_SANITIZED)
    GTEST_SKIP() << "the sanitizer maps memory of its own";
#endif
    for(const Route& route : routes())
        for(const int block : {4096, 512})
            for(const bool prewarm : {true, false})
            {
                SCOPED_TRACE(route.name + ", blocks of " + std::to_string(block) +
                             (prewarm ? ", prewarmed" : ", not prewarmed"));
                test_support::release_free_heap_pages();
                std::unique_ptr<neural::DSP> model = load(route.document);
                Signal input = test_support::random_signal(model->NumInputChannels(), block, 7, 0.5);
                Signal output(static_cast<std::size_t>(model->NumOutputChannels()),
                              std::vector<double>(static_cast<std::size_t>(block)));
                std::vector<double*> in = pointers(input), out = pointers(output);
                if(prewarm)
                    model->ResetAndPrewarm(48000.0, block);
                else
                    model->Reset(48000.0, block);

                const std::int64_t before = test_support::minor_page_faults();
                model->process(in.data(), out.data(), block);
                const std::int64_t faults = test_support::minor_page_faults() - before;
                // A few pages of stack and of the allocator's own bookkeeping, and the block's own
                // temporaries; the block buffers of these models span hundreds to thousands of pages.
                const std::int64_t temporaries = std::int64_t{4} * route.temporary_floats_per_frame * block;
                EXPECT_LE(faults, 32 + temporaries / 4096)
                    << "counted " << model->GetMemoryBytes() << " bytes";
            }
}

// A host may prepare blocks of any length. The models keep block buffers for 4096 frames and run longer
// blocks in slices, so a model prepared for longer blocks holds what it counts (before, it held that many
// times its count: 3.1 GB at 65536 frames for a 256-channel depthwise WaveNet counted at 248 MB) and gives,
// bit for bit, the output of the same input in blocks of 4096 frames, with the AVX2 kernels and without.
TEST(PreparedBlocks, ALongPreparedBlockKeepsTheCountedMemoryAndTheOutput)
{
    constexpr int kLong = 4 * 4096 + 1000;
    struct RestoreKernels
    {
        ~RestoreKernels() { neural::allow_avx2_kernels(true); }
    } restore;
    // Where the processor has no AVX2, both passes run the portable kernels: one is enough.
    const bool has_avx2 = neural::products::best_isa() == neural::products::Isa::Avx2Fma;
    for(const bool avx2 : {true, false})
        for(const Route& route : routes())
        {
            if(!avx2 && !has_avx2)
                break;
            neural::allow_avx2_kernels(avx2);
            SCOPED_TRACE(route.name + (avx2 ? "" : ", portable kernels"));
            const std::unique_ptr<neural::DSP> reference = load(route.document);
            reference->Reset(48000.0, 4096);
            const Signal input = test_support::random_signal(reference->NumInputChannels(), kLong, 11, 0.5);
            const Signal expected =
                test_support::run_in_blocks(*reference, input, reference->NumOutputChannels(), {4096});

            // Prepared for the long block, or for short ones: then the long block first grows the buffers
            // (to the reference block at most) on a model that has run nothing, and runs in slices too.
            for(const int prepared : {kLong, 64})
            {
                SCOPED_TRACE("prepared for " + std::to_string(prepared) + " frames");
                Signal in_copy = input;
                Signal output(expected.size(), std::vector<double>(kLong));
                std::vector<double*> in = pointers(in_copy), out = pointers(output);
#if defined(DROVENMARK_HEAP_MEASURED)
                const std::int64_t before = test_support::heap_in_use();
#endif
                std::unique_ptr<neural::DSP> model = load(route.document);
                model->Reset(48000.0, prepared);
                model->process(in.data(), out.data(), kLong);
#if defined(DROVENMARK_HEAP_MEASURED)
                const std::int64_t grown = test_support::heap_in_use() - before;
                const std::int64_t counted = model->GetMemoryBytes();
                // As in the test of the counted memory: objects and vector headers are not counted.
                EXPECT_LE(grown, counted + counted / 20 + 256 * 1024);
#endif
                for(std::size_t c = 0; c < expected.size(); ++c)
                    EXPECT_EQ(output[c], expected[c]) << "channel " << c;
            }
        }
}

} // namespace
