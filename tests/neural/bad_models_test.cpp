#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/get_dsp.h"
#include "support/model_signals.h"

// Documents that once crashed the engine (or the fuzzer's own mutator), hung it or made it allocate without
// bound (the fuzzer's findings, kept in tests/fixtures/bad_models). Each must be refused at load with a
// message that names the value, where it sits and what is accepted, or, where the document is a valid model,
// load and run.

namespace
{

const std::filesystem::path kBadModels =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "bad_models";

struct BadModel
{
    const char* file;
    const char* message; // null: the model loads and runs its first blocks
};

const BadModel kBadModelTable[] = {
    // A container is one in, one out: a wider submodel would read and write past the caller's channels.
    {"container_submodel_2_inputs.json", "ContainerModel: submodel 0 has 2 input and 1 output channels; a "
                                         "submodel must have 1 input and 1 output "
                                         "channel"},
    {"container_submodel_2_outputs.json", "ContainerModel: submodel 0 has 1 input and 2 output channels; a "
                                          "submodel must have 1 input and 1 output "
                                          "channel"},
    {"container_slimmable_wavenet_head_size_2.json", "ContainerModel: submodel 0 has 1 input and 2 output "
                                                     "channels; a submodel must have 1 input and 1 output "
                                                     "channel"},
    // Negative sizes, refused before a matrix is sized from them.
    {"wavenet_negative_channels.json",
     "Layer array 0: \"channels\" (-3) must be between 1 and 256 (the channel limit)"},
    {"wavenet_negative_condition_size.json",
     "Layer array 0: \"condition_size\" (-3) must be between 1 and 256 (the channel limit)"},
    {"wavenet_negative_input_size.json",
     "Layer array 0: \"input_size\" (-3) must be between 1 and 256 (the channel limit)"},
    {"wavenet_negative_bottleneck.json",
     "Layer array 0: \"bottleneck\" (-3) must be between 1 and 256 (the channel limit)"},
    // Negative dilations, which a ring buffer cannot look back by.
    {"wavenet_negative_dilation.json",
     "Layer array 0: \"dilations\"[0] (-1) must be between 1 and 1048576 (the receptive-field limit)"},
    {"wavenet_negative_head_dilation.json", "Layer array 0: \"head\".\"head_dilation\" (-1) must be between "
                                            "1 and 1048576 (the receptive-field limit)"},
    // Kernels without taps (0.5 and false read as 0).
    {"wavenet_kernel_size_0.json",
     "Layer array 0: \"kernel_sizes\"[0] (0) must be between 1 and 1024 (the kernel-size limit)"},
    {"wavenet_kernel_size_half.json",
     "Layer array 0: \"kernel_sizes\"[0] (0) must be between 1 and 1024 (the kernel-size limit)"},
    {"wavenet_kernel_size_false.json",
     "Layer array 0: \"kernel_sizes\"[0] (0) must be between 1 and 1024 (the kernel-size limit)"},
    // Convolutions with no output channel.
    {"wavenet_post_stack_head_0_channels.json",
     "WaveNet config: \"head\".\"channels\" (0) must be between 1 and 256 (the channel limit)"},
    {"wavenet_head1x1_0_out_channels.json",
     "Layer array 0: \"head1x1\".\"out_channels\" (0) must be between 1 and 256 (the channel limit)"},
    // Numbers an int cannot hold.
    {"wavenet_channels_1e39.json",
     "Layer array 0: \"channels\" (1e+39) must be an integer between -2147483648 and 2147483647"},
    {"wavenet_channels_1e10.json",
     "Layer array 0: \"channels\" (10000000000.0) must be an integer between -2147483648 and 2147483647"},
    // An output count far past the limit, refused before anything is sized for that many outputs.
    {"wavenet_head_size_2e9.json",
     "Layer array 0: \"head_size\" (2000000000) must be between 1 and 256 (the channel limit)"},
    // Look-back sums beyond the int range.
    {"wavenet_dilation_2e9.json", "Layer array 0: \"dilations\"[0] (2000000000) must be between 1 and "
                                  "1048576 (the receptive-field limit)"},
    // Histories that were sized before the weights were counted.
    {"linear_receptive_field_60M.json",
     "Linear: \"receptive_field\" (60000000) must be between 0 and 1048576 (the receptive-field limit)"},
    {"convnet_dilation_67108863.json",
     "ConvNet: \"dilations\"[0] (67108863) must be between 1 and 1048576 (the receptive-field limit)"},
    // Widths and kernels that would take gigabytes before the single weight is found wanting.
    {"wavenet_channels_48000.json",
     "Layer array 0: \"channels\" (48000) must be between 1 and 256 (the channel limit)"},
    {"wavenet_kernel_size_1e8.json",
     "Layer array 0: \"kernel_sizes\"[0] (100000000) must be between 1 and 1024 (the kernel-size limit)"},
    {"wavenet_dilation_1e8.json",
     "Layer array 0: \"dilations\"[0] (100000000) must be between 1 and 1048576 (the receptive-field limit)"},
    // A prewarm of half the document's rate.
    {"lstm_sample_rate_1e12.json", "\"sample_rate\" (1e+12) must be at most 384000 (the sample-rate limit)"},
    // Layers without weights, which the weight count cannot bound.
    {"lstm_num_layers_1e6.json", "LSTM: \"num_layers\" (1000000) must be at most 256 (the layer limit)"},
    {"lstm_num_layers_1e9.json", "LSTM: \"num_layers\" (1000000000) must be at most 256 (the layer limit)"},
    // Found by the fuzzer: a slimmable array without a list of widths allows every width up to its channels.
    {"slimmable_wavenet_default_widths_2147483647.json",
     "Layer array 0: \"channels\" (2147483647) must be between 1 and 256 (the channel limit)"},
    // Found by the fuzzer: a container passes no block size on, and its ConvNet submodel, as a WaveNet's
    // condition model, received blocks longer than it was prepared for.
    {"wavenet_condition_container_convnet.json", nullptr},
    // Batch normalisation divides by the square root of variance plus epsilon, here negative in one channel:
    // every output was NaN.
    {"convnet_batchnorm_negative_variance.json",
     "ConvNet: block 1, channel 1: batch-norm variance plus epsilon (-0.49999) must be positive"},
    // Found by the fuzzer in its own mutator: a container passes on its submodel's refusal, which the mutator
    // once took for the container's and worked out a ConvNet weight count from the container's configuration.
    {"container_convnet_over_weight_limit.json", "Didn't touch all the weights when initializing ConvNet"},
    // Found by the fuzzer: an LSTM without hidden units has a head matrix without columns, and no storage;
    // its
    // product stepped through it to the head's second row block.
    {"lstm_hidden_size_0_out_channels_16.json", nullptr},
};

// Prepares the model as the plug-in does and runs one block.
void run_first_block(neural::DSP& model)
{
    model.Reset(48000.0, 64);
    model.prewarm();
    const test_support::Signal input(static_cast<std::size_t>(model.NumInputChannels()),
                                     std::vector<double>(64, 0.25));
    test_support::run_in_blocks(model, input, model.NumOutputChannels(), {64});
}

TEST(BadModels, AreRefusedAtLoadNamingTheValueOrRun)
{
    for(const BadModel& bad : kBadModelTable)
    {
        SCOPED_TRACE(bad.file);
        try
        {
            const auto model = neural::get_dsp(kBadModels / bad.file, neural::DspLoadOptions{false});
            if(bad.message != nullptr)
                ADD_FAILURE() << "loaded";
            else
                run_first_block(*model);
        }
        catch(const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), bad.message != nullptr ? bad.message : "(loads and runs)");
        }
    }
}

// Every value inside the other limits: a receptive field of 2^20 samples ahead of a hundred 16-channel
// layers. It took 2.2 s to reset with 4096-frame blocks and 13 s with one-frame blocks; its prewarm costs
// twelve times the prewarm-work limit.
TEST(BadModels, AWideNetworkBehindTheLongestReceptiveFieldIsRefusedForItsPrewarmWork)
{
    const auto array = [](int input_size, int channels, int head_size, std::vector<int> dilations, int kernel)
    {
        return nlohmann::json{{"input_size", input_size}, {"condition_size", 1},   {"channels", channels},
                              {"head_size", head_size},   {"kernel_size", kernel}, {"dilations", dilations},
                              {"activation", "Tanh"},     {"head_bias", false}};
    };
    // Rechannel, per layer a convolution with bias, the mix and a 1x1 with bias, then the head rechannel; the
    // head scale last.
    const std::size_t weights = (2 + (2 * 2 * 2 + 2 + 2 + 2 * 2 + 2) + 2 * 16) +
                                (2 * 16 + 100 * (16 * 16 + 16 + 16 + 16 * 16 + 16) + 16) + 1;
    const nlohmann::json document = test_support::model_document(
        "WaveNet",
        {{"layers", {array(1, 2, 16, {1048575}, 2), array(2, 16, 1, std::vector<int>(100, 1), 1)}},
         {"head_scale", 1.0}},
        std::vector<float>(weights, 0.01f));
    try
    {
        neural::get_dsp(document, neural::DspLoadOptions{false});
        ADD_FAILURE() << "loaded";
    }
    catch(const std::exception& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "prewarm work (1048576 samples x 232220 operations = 243500318720 "
                  "operations) exceeds the prewarm-work limit (20000000000 operations)");
    }
}

TEST(BadModels, EveryDocumentIsInTheTable)
{
    std::set<std::string> listed;
    for(const BadModel& bad : kBadModelTable)
        listed.insert(bad.file);
    std::set<std::string> present;
    for(const auto& entry : std::filesystem::directory_iterator(kBadModels))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, listed);
}

} // namespace
