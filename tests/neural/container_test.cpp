/*
 * Tests a container that holds several single-channel submodels sorted by ascending max_value and
 * runs exactly one of them, chosen by a slimmable size. Documents are built with small JSON
 * helpers or directly from RecordingModel instances, which log every Reset and count processed
 * frames. The tests trace the path from size to active index and from the container's own Reset to
 * the submodel it resets, including the prewarm flag it passes on. They also check that processing
 * allocates nothing, and which errors and messages the constructor and the loader give for bad
 * input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "neural/container.h"
#include "neural/get_dsp.h"
#include "neural/linear.h"
#include "support/allocation_check.h"
#include "support/model_signals.h"
#include "support/expect_message.h"

namespace
{

using neural::container::ContainerModel;
using neural::container::Submodel;
using nlohmann::json;
using test_support::Signal;

// A one-tap Linear document: the submodel multiplies its input by `gain`, so the output names the submodel
// that ran.
json gain_document(double gain, std::optional<double> sample_rate = 48000.0)
{
    return test_support::model_document("Linear", {{"receptive_field", 1}, {"bias", false}},
                                        {static_cast<float>(gain)}, sample_rate);
}

// Wraps each (max_value, model document) pair as a submodel entry; the container's own weights
// list is empty because all weights live in the nested documents.
json container_document(const std::vector<std::pair<double, json>>& submodels,
                        std::optional<double> sample_rate = 48000.0)
{
    json list = json::array();
    for(const auto& [max_value, model] : submodels)
        list.push_back({{"max_value", max_value}, {"model", model}});
    return test_support::model_document("SlimmableContainer", {{"submodels", list}}, {}, sample_rate);
}

// A submodel that records the preparation it receives; it doubles its input.
class RecordingModel : public neural::DSP
{
public:
    // One input and one output channel; an expected rate of -1.0, as used below, stands for a
    // model with no declared rate.
    explicit RecordingModel(double expected_sample_rate) : neural::DSP(1, 1, expected_sample_rate) {}

    void process(double** input, double** output, int num_frames) override
    {
        for(int t = 0; t < num_frames; ++t)
            output[0][t] = 2.0 * input[0][t];
        // Counts every frame processed, so a test can tell whether a Reset prewarmed this submodel
        // and for how many frames.
        processed += num_frames;
    }
    // With prewarm blocks of 4, these 10 samples run as 4 + 4 + 4, which is why the prewarm test
    // expects 12 processed frames.
    int GetPrewarmSamples() override { return 10; }
    void Reset(double sample_rate, int max_buffer_size_) override
    {
        // Logs the rate and block size before the base Reset runs, so each entry records exactly
        // what the container passed on.
        resets.emplace_back(sample_rate, max_buffer_size_);
        neural::DSP::Reset(sample_rate, max_buffer_size_);
    }

    std::vector<std::pair<double, int>> resets;
    long processed = 0;
};

// Every RecordingModel gets the same rate, so one argument sets up either the matching or the
// mismatching rate cases.
std::vector<Submodel> recording_submodels(const std::vector<double>& max_values, double rate = -1.0)
{
    std::vector<Submodel> submodels;
    for(double max_value : max_values)
        submodels.push_back({max_value, std::make_unique<RecordingModel>(rate)});
    return submodels;
}

RecordingModel& recorded(ContainerModel& container, std::size_t index)
{
    // A reference dynamic_cast throws std::bad_cast if the submodel at that index is not a
    // RecordingModel.
    return dynamic_cast<RecordingModel&>(container.GetSubmodel(index));
}

double run_one(neural::DSP& model, double x)
{
    // Runs a single frame on a single channel and returns its one output; with gain submodels this
    // reveals which submodel is active.
    const Signal y = test_support::run_in_blocks(model, Signal{{x}}, 1, {1});
    return y[0][0];
}

using test_support::expect_message;

// The first submodel whose max_value lies above the size, else the last; the largest is active at first.
TEST(ContainerSelection, SizeToSubmodel)
{
    auto model = neural::get_dsp(container_document({{0.5, gain_document(1.0)}, {1.0, gain_document(2.0)}}),
                                 neural::DspLoadOptions{false});
    auto* container = dynamic_cast<ContainerModel*>(model.get());
    ASSERT_NE(container, nullptr);
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    // Breakpoints are the max_values of all but the last submodel: here only 0.5.
    EXPECT_EQ(slimmable->GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
    model->Reset(48000.0, 16);
    // With no size set yet, the last (largest) submodel is active, so 1.5 comes out doubled as
    // 3.0.
    EXPECT_EQ(container->GetActiveIndex(), 1u);
    EXPECT_EQ(run_one(*model, 1.5), 3.0);

    // A size picks the first submodel whose max_value lies strictly above it: 0.49 gives 0, while
    // 0.5 is not above 0.5 and gives 1. A size of 2.0 falls past every bound onto the last
    // submodel, and -1.0 falls onto the first.
    const std::pair<double, std::size_t> sizes[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {1.0, 1},
                                                    {2.0, 1}, {-1.0, 0}, {0.3, 0}};
    for(const auto& [size, index] : sizes)
    {
        slimmable->SetSlimmableSize(size);
        EXPECT_EQ(container->GetActiveIndex(), index) << size;
        // Submodel i multiplies by i + 1, so the expected output is 1.5 times that gain.
        EXPECT_EQ(run_one(*model, 1.5), 1.5 * (index + 1.0)) << size;
    }
}

TEST(ContainerSelection, Breakpoints)
{
    // A single submodel gives no breakpoints, and with three the last max_value of 1.5 is never
    // one.
    EXPECT_EQ(ContainerModel(recording_submodels({1.0}), -1.0).GetSlimmableSizeBreakpoints(),
              std::vector<double>{});
    EXPECT_EQ(ContainerModel(recording_submodels({0.25, 0.6, 1.5}), -1.0).GetSlimmableSizeBreakpoints(),
              (std::vector<double>{0.25, 0.6}));
}

// A switch resets the new submodel with the rate and block size the container was reset with (before any
// Reset: its expected rate and no block size); choosing the active submodel again resets nothing.
TEST(ContainerSwitching, ResetsOnlyTheNewSubmodelWithTheContainersPreparation)
{
    ContainerModel container(recording_submodels({0.5, 1.0}), 48000.0);
    // Keeps the submodels from prewarming, so `processed` stays out of the way and only the logged
    // resets matter.
    container.SetPrewarmOnReset(false);
    container.SetSlimmableSize(0.0);
    ASSERT_EQ(recorded(container, 0).resets.size(), 1u);
    EXPECT_EQ(recorded(container, 0).resets[0], (std::pair<double, int>{48000.0, 0}));

    // The container's Reset reaches only the active submodel; the inactive one has logged nothing
    // at all.
    container.Reset(44100.0, 256);
    ASSERT_EQ(recorded(container, 0).resets.size(), 2u);
    EXPECT_EQ(recorded(container, 0).resets[1], (std::pair<double, int>{44100.0, 256}));
    EXPECT_TRUE(recorded(container, 1).resets.empty());

    // A size of 0.2 still maps to index 0, which is already active, so no further reset is logged.
    container.SetSlimmableSize(0.2);
    EXPECT_EQ(recorded(container, 0).resets.size(), 2u);
    container.SetSlimmableSize(0.7);
    ASSERT_EQ(recorded(container, 1).resets.size(), 1u);
    EXPECT_EQ(recorded(container, 1).resets[0], (std::pair<double, int>{44100.0, 256}));
    EXPECT_EQ(container.GetActiveIndex(), 1u);
}

// The container never prewarms itself; a submodel prewarms inside its own Reset when its flag is set.
TEST(ContainerSwitching, PrewarmFlagReachesEverySubmodel)
{
    // A container rate of -1.0 has no declared rate, so submodels with no rate are accepted.
    ContainerModel container(recording_submodels({0.5, 1.0}), -1.0);
    container.SetPrewarmOnReset(true);
    container.Reset(48000.0, 4);
    // One prewarm of the active submodel: 10 samples in blocks of 4.
    EXPECT_EQ(recorded(container, 1).processed, 12);
    // The container reports the same 10 prewarm samples as its submodels.
    EXPECT_EQ(container.GetPrewarmSamples(), 10);

    // Turning the flag off reaches the inactive submodel too, so a later switch to it does not
    // prewarm.
    container.SetPrewarmOnReset(false);
    EXPECT_FALSE(recorded(container, 0).GetPrewarmOnReset());
    EXPECT_FALSE(recorded(container, 1).GetPrewarmOnReset());
    container.SetSlimmableSize(0.0);
    EXPECT_EQ(recorded(container, 0).processed, 0);

    // A load with the option off builds every submodel with the flag off.
    auto loaded = neural::get_dsp(container_document({{0.5, gain_document(1.0)}, {1.0, gain_document(2.0)}}),
                                  neural::DspLoadOptions{false});
    // The reference cast throws if the loader did not build a ContainerModel.
    auto& loaded_container = dynamic_cast<ContainerModel&>(*loaded);
    EXPECT_FALSE(loaded_container.GetSubmodel(0).GetPrewarmOnReset());
    EXPECT_FALSE(loaded_container.GetSubmodel(1).GetPrewarmOnReset());
}

TEST(ContainerRealTime, ProcessAllocatesNothing)
{
    auto model = neural::get_dsp(container_document({{0.5, gain_document(1.0)}, {1.0, gain_document(2.0)}}),
                                 neural::DspLoadOptions{false});
    model->Reset(48000.0, 64);
    Signal x = test_support::random_signal(1, 64, 3);
    Signal y(1, std::vector<double>(64));
    double* in[] = {x[0].data()};
    double* out[] = {y[0].data()};
    // The check counts allocations only while it is alive, so the loading and Reset above are not
    // counted.
    test_support::ScopedAllocationCheck check;
    // Each block size, including 1 and an odd 30, stays within the 64 frames given to Reset.
    for(const int n : {64, 1, 30})
        model->process(in, out, n);
    EXPECT_EQ(check.allocations(), 0);
}

TEST(ContainerChecks, ConstructorRefusals)
{
    struct Case
    {
        const char* what;
        std::vector<double> max_values;
        double container_rate;
        double submodel_rate;
        const char* message;
    };
    // The rate messages print 48000 and 44100 without a fractional part and 44100.5 with it.
    const Case cases[] = {
        {"no submodels", {}, -1.0, -1.0, "ContainerModel: no submodels provided"},
        {"equal max values",
         {0.5, 0.5},
         -1.0,
         -1.0,
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"descending max values",
         {0.7, 0.3, 1.0},
         -1.0,
         -1.0,
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"last below one", {0.9}, -1.0, -1.0, "ContainerModel: last submodel max_value must be >= 1.0"},
        {"rate mismatch",
         {0.5, 1.0},
         48000.0,
         44100.0,
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        {"fractional rate",
         {1.0},
         48000.0,
         44100.5,
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100.5)"},
    };
    for(const Case& c : cases)
        expect_message<std::runtime_error>(
            [&] {
                // The container is built inside the lambda so that its constructor's exception
                // reaches expect_message.
                ContainerModel container(recording_submodels(c.max_values, c.submodel_rate),
                                         c.container_rate);
            },
            c.message);

    // A submodel without a rate fits any container; a container without a rate accepts any submodel rates.
    EXPECT_NO_THROW(ContainerModel(recording_submodels({1.0}, -1.0), 48000.0));
    EXPECT_NO_THROW(ContainerModel(recording_submodels({1.0}, 44100.0), -1.0));
}

TEST(ContainerChecks, DocumentRefusals)
{
    // Two submodels with different declared rates are refused through the loader with the same
    // message as the direct constructor.
    const json two_rates =
        container_document({{0.5, gain_document(1.0, 48000.0)}, {1.0, gain_document(2.0, 44100.0)}});
    expect_message<std::runtime_error>(
        [&] { neural::get_dsp(two_rates, neural::DspLoadOptions{}); },
        "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    // Rates may be absent on either side: an unrated submodel sits beside a 44100 one in an
    // unrated container, and beside a 48000 one in a 48000 container.
    EXPECT_NO_THROW(neural::get_dsp(
        container_document({{0.5, gain_document(1.0, std::nullopt)}, {1.0, gain_document(2.0, 44100.0)}},
                           std::nullopt),
        neural::DspLoadOptions{}));
    EXPECT_NO_THROW(neural::get_dsp(
        container_document({{0.5, gain_document(1.0, std::nullopt)}, {1.0, gain_document(2.0)}}),
        neural::DspLoadOptions{}));

    const char* const empty = "SlimmableContainer: 'submodels' must be a non-empty array";
    // An empty array, a config with no key, and a single object in place of the array all give the
    // one message.
    const json configs[] = {
        {{"submodels", json::array()}}, json::object(), {{"submodels", {{"max_value", 1.0}}}}};
    for(const json& config : configs)
        expect_message<std::runtime_error>(
            [&]
            {
                neural::get_dsp(test_support::model_document("SlimmableContainer", config, {}),
                                neural::DspLoadOptions{});
            },
            empty);

    json missing_max = container_document({{1.0, gain_document(1.0)}});
    missing_max["config"]["submodels"][0].erase("max_value");
    // Missing keys and a max_value given as text surface as nlohmann's own out_of_range and
    // type_error.
    EXPECT_THROW(neural::get_dsp(missing_max, neural::DspLoadOptions{}), json::out_of_range);
    json missing_model = container_document({{1.0, gain_document(1.0)}});
    missing_model["config"]["submodels"][0].erase("model");
    EXPECT_THROW(neural::get_dsp(missing_model, neural::DspLoadOptions{}), json::out_of_range);
    json text_max = container_document({{1.0, gain_document(1.0)}});
    text_max["config"]["submodels"][0]["max_value"] = "1.0";
    EXPECT_THROW(neural::get_dsp(text_max, neural::DspLoadOptions{}), json::type_error);

    // A fault inside a nested document comes out unchanged.
    json bad_nested = container_document({{0.5, gain_document(1.0)}, {1.0, gain_document(2.0)}});
    // Two weights for a one-tap Linear model makes the nested document itself invalid.
    bad_nested["config"]["submodels"][1]["model"]["weights"] = {1.0, 2.0};
    expect_message<std::runtime_error>(
        [&] { neural::get_dsp(bad_nested, neural::DspLoadOptions{}); },
        "Params vector does not match expected size based on architecture parameters");
}

} // namespace
