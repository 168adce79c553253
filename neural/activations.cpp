/*
 * Keeps a name table of shared activation objects, builds activations from model-file configs and
 * runs them on float blocks. Each parameterless kind is one static instance, handed out through
 * shared pointers that never delete it; parameterised kinds are built fresh per request. The
 * static switches for fast tanh and lookup tables swap a table entry and keep the replaced one in
 * a backup slot, so later lookups see the swap while pointers already handed out keep their
 * object. Most apply forms forward to the block kernels of kernels::best(); PReLU and the lookup
 * table loop here.
 */
#include "neural/activations.h"

#include "neural/activation_kernels.h"
#include "neural/products.h"

#include <algorithm>
#include <stdexcept>

namespace neural
{
namespace activations
{

namespace
{
// The deleter does nothing because the instances have static storage; a deleting pointer would
// free an object it never allocated.
template <typename T> std::shared_ptr<Activation> make_singleton_ptr(T& instance)
{
    return std::shared_ptr<Activation>(&instance, [](Activation*) {});
}

ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
// The 0.01 slope matches the default that from_json fills in for LeakyReLU.
ActivationLeakyReLU _LEAKY_RELU(0.01f);
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
// Only get_activation(name) returns this instance; get_activation(config) builds a new PReLU each
// time.
ActivationPReLU _PRELU(std::vector<float>{0.01f});
ActivationSoftsign _SOFTSIGN;

// Accepts both "LeakyHardtanh" and "LeakyHardTanh"; any other name outside the map throws, naming
// it. The map is built once, on the first call.
ActivationType lookup_type(const std::string& name)
{
    static const std::unordered_map<std::string, ActivationType> type_map = {
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    const auto found = type_map.find(name);
    if(found == type_map.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return found->second;
}
} // namespace

// Defined after the instances above so that the table is built from constructed objects.
std::unordered_map<std::string, std::shared_ptr<Activation>> Activation::_activations = {
    {"Tanh", make_singleton_ptr(_TANH)},
    {"Hardtanh", make_singleton_ptr(_HARD_TANH)},
    {"Fasttanh", make_singleton_ptr(_FAST_TANH)},
    {"ReLU", make_singleton_ptr(_RELU)},
    {"LeakyReLU", make_singleton_ptr(_LEAKY_RELU)},
    {"Sigmoid", make_singleton_ptr(_SIGMOID)},
    {"SiLU", make_singleton_ptr(_SWISH)},
    {"Hardswish", make_singleton_ptr(_HARD_SWISH)},
    {"LeakyHardtanh", make_singleton_ptr(_LEAKY_HARD_TANH)},
    {"PReLU", make_singleton_ptr(_PRELU)},
    {"Softsign", make_singleton_ptr(_SOFTSIGN)},
};

bool Activation::using_fast_tanh = false;
std::shared_ptr<Activation> Activation::tanh_bak;
std::shared_ptr<Activation> Activation::sigmoid_bak;
std::shared_ptr<Activation> Activation::silu_bak;

// Every parameter stays an empty optional, so get_activation falls back to its defaults or the
// shared entry.
ActivationConfig ActivationConfig::simple(ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

// A bare string gives a parameterless config. An object needs "type"; keys that its type does not
// use are ignored.
ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
    if(j.is_string())
        return simple(lookup_type(j.get<std::string>()));

    if(!j.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");

    // at(): an object without "type" fails with the JSON library's out_of_range error naming the key.
    ActivationConfig config = simple(lookup_type(j.at("type").get<std::string>()));
    switch(config.type)
    {
    case ActivationType::LeakyReLU:
        config.negative_slope = j.value("negative_slope", 0.01f);
        break;
    case ActivationType::LeakyHardtanh:
        config.min_val = j.value("min_val", -1.0f);
        config.max_val = j.value("max_val", 1.0f);
        config.min_slope = j.value("min_slope", 0.01f);
        config.max_slope = j.value("max_slope", 0.01f);
        break;
    // A single "negative_slope" wins over "negative_slopes": with both present only the single
    // slope is kept, and get_activation turns it into a one-slope list. With neither,
    // get_activation uses one slope of 0.01.
    case ActivationType::PReLU:
        if(j.contains("negative_slope"))
            config.negative_slope = j.at("negative_slope").get<float>();
        else if(j.contains("negative_slopes"))
            config.negative_slopes = j.at("negative_slopes").get<std::vector<float>>();
        break;
    default:
        break;
    }
    return config;
}

std::int64_t ActivationConfig::operations_per_value() const
{
    // Measured against the product kernels on this project's x86-64 machine (AVX2), rounded up.
    switch(type)
    {
    case ActivationType::Tanh:
        return 32;
    case ActivationType::Sigmoid:
        return 52;
    case ActivationType::SiLU:
        return 64;
    case ActivationType::PReLU:
        return 40; // a slope per channel: a plain loop
    case ActivationType::LeakyHardtanh:
    case ActivationType::Hardswish:
    case ActivationType::Fasttanh:
        return 16;
    case ActivationType::Softsign:
    case ActivationType::Hardtanh:
        return 12;
    case ActivationType::ReLU:
    case ActivationType::LeakyReLU:
        return 6;
    }
    // Reached only for a type outside the listed values, such as one cast from an integer; it
    // takes the highest listed cost.
    return 64;
}

// The parameterless kinds return whatever the table holds now, which may be the fast tanh or a
// lookup table after the switches. LeakyHardtanh is always a new object, and LeakyReLU is new
// whenever a slope is set. Every key read here is in the table's initializer, so operator[] never
// inserts an empty entry.
std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    switch(config.type)
    {
    case ActivationType::Tanh:
        return _activations["Tanh"];
    case ActivationType::Hardtanh:
        return _activations["Hardtanh"];
    case ActivationType::Fasttanh:
        return _activations["Fasttanh"];
    case ActivationType::ReLU:
        return _activations["ReLU"];
    case ActivationType::LeakyReLU:
        if(config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return _activations["LeakyReLU"];
    case ActivationType::PReLU:
        if(config.negative_slopes)
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        return std::make_shared<ActivationPReLU>(std::vector<float>{config.negative_slope.value_or(0.01f)});
    case ActivationType::Sigmoid:
        return _activations["Sigmoid"];
    case ActivationType::SiLU:
        return _activations["SiLU"];
    case ActivationType::Hardswish:
        return _activations["Hardswish"];
    case ActivationType::LeakyHardtanh:
        return std::make_shared<ActivationLeakyHardTanh>(
            config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f), config.min_slope.value_or(0.01f),
            config.max_slope.value_or(0.01f));
    case ActivationType::Softsign:
        return _activations["Softsign"];
    }
    // Only for a type outside the enum's values.
    return nullptr;
}

// Matches the table's keys exactly: "LeakyHardTanh", which lookup_type accepts, gives nullptr
// here, as does any unknown name.
std::shared_ptr<Activation> Activation::get_activation(std::string name)
{
    const auto found = _activations.find(name);
    if(found == _activations.end())
        return nullptr;
    return found->second;
}

// When Tanh already is the fast tanh, the early return keeps tanh_bak holding the earlier entry
// instead of overwriting it with the fast one. tanh_bak is also the slot enable_lut("Tanh") saves
// into.
void Activation::enable_fast_tanh()
{
    using_fast_tanh = true;
    if(_activations["Tanh"] == _activations["Fasttanh"])
        return;
    tanh_bak = _activations["Tanh"];
    _activations["Tanh"] = _activations["Fasttanh"];
}

// Restores only while Tanh is still the fast tanh entry; before any enable, the two entries are
// distinct objects and nothing changes.
void Activation::disable_fast_tanh()
{
    using_fast_tanh = false;
    if(_activations["Tanh"] == _activations["Fasttanh"])
        _activations["Tanh"] = tanh_bak;
}

// Tanh is tabulated with std::tanh, Sigmoid and SiLU with the scalar sigmoid and swish from the
// header. The backup receives whatever the entry holds at the call, so after two calls it holds
// the first table and one disable_lut returns to that.
void Activation::enable_lut(std::string function_name, float min_x, float max_x, std::size_t size)
{
    std::function<float(float)> f;
    std::shared_ptr<Activation>* backup = nullptr;
    if(function_name == "Tanh")
    {
        f = [](float x) { return std::tanh(x); };
        backup = &tanh_bak;
    }
    else if(function_name == "Sigmoid")
    {
        f = sigmoid;
        backup = &sigmoid_bak;
    }
    else if(function_name == "SiLU")
    {
        f = swish;
        backup = &silu_bak;
    }
    else
    {
        throw std::runtime_error("Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
    }
    // Built before anything is replaced, so a refused table size leaves the name table as it was.
    auto lut = std::make_shared<FastLUTActivation>(min_x, max_x, size, std::move(f));
    *backup = _activations[function_name];
    _activations[function_name] = std::move(lut);
}

// The backup is not cleared, so calling this again reinstalls the same saved entry.
void Activation::disable_lut(std::string function_name)
{
    std::shared_ptr<Activation>* backup = nullptr;
    if(function_name == "Tanh")
        backup = &tanh_bak;
    else if(function_name == "Sigmoid")
        backup = &sigmoid_bak;
    else if(function_name == "SiLU")
        backup = &silu_bak;
    else
        throw std::runtime_error("Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    // Without an earlier enable_lut there is nothing saved; the entry must never become empty.
    if(*backup)
        _activations[function_name] = *backup;
}

// The flat forms run the block kernels of the best instruction set this processor has.

void Activation::apply_and_sum(float* data, float* sum, long size)
{
    // The default takes two passes over the block; the kinds with a fused kernel override this
    // with one.
    apply(data, size);
    products::accumulate(sum, data, size);
}

void ActivationTanh::apply(float* data, long n)
{
    // kernels::best() picks the kernel table of the detected instruction set on every call; the
    // exact tanh is within 2 ulp of tanhf on any set.
    kernels::best().tanh(data, n);
}

void ActivationTanh::apply_and_sum(float* data, float* sum, long n)
{
    kernels::best().tanh_sum(data, sum, n);
}

void ActivationHardTanh::apply(float* data, long n)
{
    kernels::best().hard_tanh(data, n);
}

void ActivationFastTanh::apply(float* data, long n)
{
    // The result may differ slightly between instruction sets: the AVX2 form fuses its
    // multiply-adds and stays within 6 ulp of the scalar fast_tanh.
    kernels::best().fast_tanh(data, n);
}

void ActivationFastTanh::apply_and_sum(float* data, float* sum, long n)
{
    kernels::best().fast_tanh_sum(data, sum, n);
}

void ActivationReLU::apply(float* data, long n)
{
    kernels::best().relu(data, n);
}

ActivationLeakyReLU::ActivationLeakyReLU(float negative_slope_) : negative_slope(negative_slope_) {}

void ActivationLeakyReLU::apply(float* data, long n)
{
    kernels::best().leaky_relu(data, n, negative_slope);
}

ActivationPReLU::ActivationPReLU(std::vector<float> negative_slopes_)
    : negative_slopes(std::move(negative_slopes_))
{
    if(negative_slopes.empty())
        throw std::invalid_argument("PReLU activation needs at least one negative slope");
}

// Columns are contiguous and each restarts at row 0, so the slope follows the row: with 4 rows and
// 2 slopes, rows 0 and 2 take slope 0 and rows 1 and 3 slope 1 in every column. Values not above
// 0, NaN included, take the slope.
void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
    const long rows = matrix.rows();
    const long n = static_cast<long>(negative_slopes.size());
    for(long col = 0; col < matrix.cols(); ++col)
    {
        float* column = matrix.data() + col * rows;
        for(long r = 0; r < rows; ++r)
        {
            const float slope = negative_slopes[static_cast<std::size_t>(r % n)];
            column[r] = column[r] > 0.0f ? column[r] : slope * column[r];
        }
    }
}

// The slopes cycle over the flat index in chunks of the slope count, the last chunk shorter: n = 5
// with 2 slopes gives chunks [0,1], [2,3], [4], so value 4 takes slope 0. The constructor refuses
// an empty list, so start always advances.
void ActivationPReLU::apply(float* data, long n)
{
    const long slopes = static_cast<long>(negative_slopes.size());
    const float* slope = negative_slopes.data();
    for(long start = 0; start < n; start += slopes)
    {
        const long count = std::min(slopes, n - start);
        float* chunk = data + start;
        for(long i = 0; i < count; ++i)
            chunk[i] = chunk[i] > 0.0f ? chunk[i] : slope[i] * chunk[i];
    }
}

void ActivationSigmoid::apply(float* data, long n)
{
    kernels::best().sigmoid(data, n);
}

void ActivationSwish::apply(float* data, long n)
{
    kernels::best().swish(data, n);
}

void ActivationHardSwish::apply(float* data, long n)
{
    kernels::best().hard_swish(data, n);
}

ActivationLeakyHardTanh::ActivationLeakyHardTanh(float min_val_, float max_val_, float min_slope_,
                                                 float max_slope_)
    : min_val(min_val_), max_val(max_val_), min_slope(min_slope_), max_slope(max_slope_)
{
}

void ActivationLeakyHardTanh::apply(float* data, long n)
{
    kernels::best().leaky_hard_tanh(data, n, min_val, max_val, min_slope, max_slope);
}

void ActivationSoftsign::apply(float* data, long n)
{
    kernels::best().softsign(data, n);
}

FastLUTActivation::FastLUTActivation(float min_x_, float max_x_, std::size_t size_,
                                     std::function<float(float)> f)
    : min_x(min_x_), max_x(max_x_), step(0.0f), inv_step(0.0f), size(size_)
{
    if(size < 2)
        throw std::invalid_argument("FastLUTActivation needs at least two table points");
    // Points are spaced to hit both ends: min_x -4, max_x 4 and 9 points give step 1 and samples
    // at -4, -3, ..., 4.
    step = (max_x - min_x) / static_cast<float>(size - 1);
    inv_step = 1.0f / step;
    table.resize(size);
    for(std::size_t i = 0; i < size; ++i)
        table[i] = f(min_x + static_cast<float>(i) * step);
}

void FastLUTActivation::apply(float* data, long n)
{
    const float* values = table.data();
    const long last = static_cast<long>(size) - 1;
    for(long i = 0; i < n; ++i)
    {
        // Operand order sends a NaN to min_x instead of turning it into a wild index.
        const float x = std::max(min_x, std::min(data[i], max_x));
        const float p = (x - min_x) * inv_step;
        const long index = static_cast<long>(p);
        data[i] = index >= last
                      ? values[last]
                      : (values[index + 1] - values[index]) * (p - static_cast<float>(index)) + values[index];
    }
}

} // namespace activations
} // namespace neural
