#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "neural/dsp.h"

namespace test_architecture
{

// Registered under this name by a static object in test_architecture.cpp.
inline constexpr const char* kName = "TestFir";

// What the last parse and create saw, for the loading tests (atomic: the stress tests load on many threads).
struct Observed
{
    std::atomic<double> parser_sample_rate{0.0};
    std::atomic<double> create_sample_rate{0.0};
    std::atomic<int> parse_calls{0};
};
Observed& observed();

/// Single-channel FIR filter on neural::Buffer: y[t] = sum_k taps[k] x[t - (K - 1 - k)], tap 0 the oldest.
/// Config: {"taps": K, "nested": <model document>?, "throw_in_create": bool?}. A nested document is loaded
/// with an empty option inside create, as container models do.
class TestFir : public neural::Buffer
{
public:
    TestFir(std::vector<float> taps, double expected_sample_rate, std::unique_ptr<neural::DSP> nested);

    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override;

    const neural::DSP* nested() const { return _nested.get(); }
    double expected_rate() const { return expected_sample_rate; }

private:
    std::vector<float> _taps;
    std::unique_ptr<neural::DSP> _nested;
};

} // namespace test_architecture
