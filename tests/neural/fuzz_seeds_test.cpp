#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "neural/dsp.h"
#include "neural/get_dsp.h"
#include "neural/model_config.h"
#include "neural/wavenet/slimmable.h"
#include "support/model_signals.h"

// The fuzzer's seed documents (fuzz/corpus) must stay valid models of every architecture: a seed the engine
// refuses would leave the fuzzer mutating a document that never reaches model building.

namespace
{

const std::filesystem::path kSeeds =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus";

TEST(FuzzSeeds, LoadAndRunCoveringEveryArchitecture)
{
    // The plug-in registers the slimmable WaveNet's own name; the engine alone does not.
    auto& registry = neural::ConfigParserRegistry::instance();
    if(!registry.hasParser("SlimmableWavenet"))
        registry.registerParser("SlimmableWavenet", neural::slimmable_wavenet::create_config);

    std::set<std::string> architectures;
    for(const auto& entry : std::filesystem::directory_iterator(kSeeds))
    {
        SCOPED_TRACE(entry.path().filename().string());
        neural::dspData data;
        const auto model = neural::get_dsp(entry.path(), data, neural::DspLoadOptions{false});
        ASSERT_TRUE(model);
        architectures.insert(data.architecture);

        model->Reset(48000.0, 64);
        model->prewarm();
        const test_support::Signal input(static_cast<std::size_t>(model->NumInputChannels()),
                                         std::vector<double>(64, 0.25));
        for(const auto& channel :
            test_support::run_in_blocks(*model, input, model->NumOutputChannels(), {64}))
            for(const double sample : channel)
                ASSERT_TRUE(std::isfinite(sample));
    }
    EXPECT_EQ(architectures, (std::set<std::string>{"ConvNet", "LSTM", "Linear", "SlimmableContainer",
                                                    "SlimmableWavenet", "WaveNet"}));
}

} // namespace
