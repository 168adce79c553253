/*
 * Registers the "TestFir" architecture with the parser registry and builds it. Parsing records the
 * sample rate it was given and counts the call, then keeps the JSON config. Create records its own
 * rate, may throw on request, checks the weight count, loads any nested document, and returns a
 * TestFir that filters with the weights as taps.
 */
#include "support/test_architecture.h"

#include <stdexcept>
#include <string>

#include "neural/get_dsp.h"

namespace test_architecture
{

// A function-local static, built on first call, so the registration's parser can record into it
// whatever the order of static initialization.
Observed& observed()
{
    static Observed instance;
    return instance;
}

TestFir::TestFir(std::vector<float> taps, double expected_sample_rate_, std::unique_ptr<neural::DSP> nested)
    : neural::Buffer(1, 1, static_cast<int>(taps.size()) - 1, expected_sample_rate_), _taps(std::move(taps)),
      _nested(std::move(nested))
{
}

void TestFir::process(double** input, double** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    // The buffer keeps taps - 1 samples of history, its receptive field. Tap k reads taps - 1 - k
    // samples back: with 3 taps, tap 0 reads t - 2 and tap 2 reads t.
    const auto& history = input_buffers[0];
    const long taps = static_cast<long>(_taps.size());
    for(int t = 0; t < num_frames; ++t)
    {
        double sum = 0.0;
        for(long k = 0; k < taps; ++k)
            sum += _taps[k] * history[input_buffer_offset + t - (taps - 1 - k)];
        output[0][t] = sum;
    }
    // Advances only after the reads, so the next block sees this block as history.
    _advance_input_buffer_(num_frames);
}

int TestFir::GetPrewarmSamples()
{
    return receptive_field;
}

namespace
{

class TestFirConfig : public neural::ModelConfig
{
public:
    explicit TestFirConfig(const nlohmann::json& config)
        : _num_taps(config.at("taps").get<int>()), _nested(config.value("nested", nlohmann::json())),
          _throw_in_create(config.value("throw_in_create", false))
    {
    }

    std::unique_ptr<neural::DSP> create(std::vector<float> weights, double sample_rate) override
    {
        // Recorded before the possible throw, so a failed create still shows its rate.
        observed().create_sample_rate = sample_rate;
        if(_throw_in_create)
            throw std::runtime_error("TestFir refused to build");
        if(static_cast<int>(weights.size()) != _num_taps)
            throw std::runtime_error("TestFir expects " + std::to_string(_num_taps) + " weights");
        std::unique_ptr<neural::DSP> nested;
        if(!_nested.is_null())
            nested = neural::get_dsp(_nested, neural::DspLoadOptions{});
        return std::make_unique<TestFir>(std::move(weights), sample_rate, std::move(nested));
    }

private:
    int _num_taps;
    nlohmann::json _nested;
    bool _throw_in_create;
};

std::unique_ptr<neural::ModelConfig> parse_test_fir(const nlohmann::json& config, double sample_rate)
{
    observed().parser_sample_rate = sample_rate;
    observed().parse_calls.fetch_add(1);
    return std::make_unique<TestFirConfig>(config);
}

// Nothing references this unit: the registration survives only because the archive is linked whole.
const neural::ConfigParserHelper _register_TestFir(kName, parse_test_fir);

} // namespace

} // namespace test_architecture
