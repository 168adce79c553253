#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace neural
{
namespace activations
{

enum class ActivationType : std::int32_t
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

/// An activation's kind and parameters as a model file describes it.
/// Trap: `from_json` fills the defaults of LeakyReLU and LeakyHardtanh objects, so such a config always
/// yields a fresh parameterised activation rather than the shared table entry.
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    static ActivationConfig simple(ActivationType type);
    static ActivationConfig from_json(const nlohmann::json& j);

    /// Operations one value of this activation costs, for the work limits (neural/engine_limits.h): the time
    /// its block kernel takes per value, in multiply-adds of the product kernels (an exact tanh takes about
    /// 32). A "Tanh" counts as the exact one even while the fast tanh switch is on.
    std::int64_t operations_per_value() const;
};

inline float sigmoid(float x)
{
    return 1.0f / (std::exp(-x) + 1.0f);
}

inline float swish(float x)
{
    return sigmoid(x) * x;
}

/// Rational approximation of tanh. Not clamped: it overshoots 1 slightly above x = 4 and tends to 1.00808.
inline float fast_tanh(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num = ((0.82122666f * a + 0.89322984f) * x2 + 2.4555075f * a + 2.4555075f) * x;
    const float den = std::fabs(0.8146427f * x * a + x) * (x2 + 2.4450665f) + 2.4450665f;
    return num / den;
}

/// An element-wise function applied in place to single-precision signals.
/// Trap: the block forms treat the block as contiguous storage, so pass blocks made of whole columns.
class Activation
{
public:
    Activation() = default;
    virtual ~Activation() = default;

    virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), matrix.rows() * matrix.cols()); }
    virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, false> block)
    {
        apply(block.data(), block.rows() * block.cols());
    }
    virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, true> block)
    {
        apply(block.data(), block.rows() * block.cols());
    }
    /// Applies the function to `size` consecutive values. Real-time safe.
    virtual void apply(float* data, long size) = 0;
    /// Applies the function to `size` consecutive values, then adds each result to `sum` (sum[i] +=
    /// data[i]); the kinds with a fused kernel do both in one pass. Real-time safe.
    virtual void apply_and_sum(float* data, float* sum, long size);

    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);
    static std::shared_ptr<Activation> get_activation(std::string name);

    static void enable_fast_tanh();
    static void disable_fast_tanh();
    static void enable_lut(std::string function_name, float min_x, float max_x, std::size_t size);
    static void disable_lut(std::string function_name);

    static bool using_fast_tanh;

protected:
    static std::unordered_map<std::string, std::shared_ptr<Activation>> _activations;
    static std::shared_ptr<Activation> tanh_bak;
    static std::shared_ptr<Activation> sigmoid_bak;
    static std::shared_ptr<Activation> silu_bak;
};

// The element functions, one class per kind. The parameterless kinds are handed out as shared singletons from
// the name table; never free or modify them through the shared pointer.

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
    void apply_and_sum(float* data, float* sum, long size) override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
    void apply_and_sum(float* data, float* sum, long size) override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU(float negative_slope);
    using Activation::apply;
    void apply(float* data, long size) override;

private:
    float negative_slope;
};

/// Leaky ReLU with one slope per channel.
/// Trap: the flat and block forms cycle the slopes per value, the matrix form per row; they agree only on
/// matrices whose row count is a multiple of the slope count. An empty slope list is refused.
class ActivationPReLU : public Activation
{
public:
    explicit ActivationPReLU(std::vector<float> negative_slopes);
    using Activation::apply;
    void apply(Eigen::MatrixXf& matrix) override;
    void apply(float* data, long size) override;

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh(float min_val, float max_val, float min_slope, float max_slope);
    using Activation::apply;
    void apply(float* data, long size) override;

private:
    float min_val;
    float max_val;
    float min_slope;
    float max_slope;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

/// A function tabulated at `size` evenly spaced points over [min_x, max_x] and interpolated linearly;
/// inputs outside the range are clamped to it. Trap: fewer than two points are refused.
class FastLUTActivation : public Activation
{
public:
    FastLUTActivation(float min_x, float max_x, std::size_t size, std::function<float(float)> f);
    using Activation::apply;
    void apply(float* data, long size) override;

private:
    float min_x;
    float max_x;
    float step;
    float inv_step;
    std::size_t size;
    std::vector<float> table;
};

} // namespace activations
} // namespace neural
