/*
 * Builds each activation kind from a bare name, a JSON object or a typed config, and checks it
 * against scalar reference formulas when applied in place to a raw array, a whole matrix and two
 * kinds of matrix view. The other tests cover parsing of configs and its error messages, which
 * lookups share one object and which build a new one, and the process-wide fast-tanh switch and
 * lookup-table replacement. The fixture's TearDown resets those switches after every test, so the
 * order of tests cannot change results. The last test checks that apply allocates no memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/activations.h"
#include "support/allocation_check.h"
#include "support/expect_message.h"

namespace
{

using neural::activations::Activation;
using neural::activations::ActivationConfig;
using neural::activations::ActivationType;
using nlohmann::json;

// The name table and the fast-tanh switch are process-wide: every test leaves them as it found them.
class Activations : public ::testing::Test
{
protected:
    // Runs after every test, even a failed one, so a test that left fast tanh or a lookup table
    // switched on cannot alter the objects later tests get.
    void TearDown() override
    {
        Activation::disable_fast_tanh();
        // Only these three names are accepted by disable_lut (the LUT test shows ReLU is refused
        // with a message), so these are the only entries a table can have replaced.
        for(const char* name : {"Tanh", "Sigmoid", "SiLU"})
            Activation::disable_lut(name);
        Activation::disable_fast_tanh();
    }
};

using test_support::expect_message;

// Inputs around every corner of the functions below, with a length that leaves a scalar tail.
std::vector<float> sample_inputs()
{
    // Both signed zeros, the Hardtanh corners at plus and minus 1, the Hardswish corners at plus
    // and minus 3, and far values at plus and minus 20 that saturate each curve.
    std::vector<float> xs = {-20.0f, -6.0f, -4.0f, -3.0f, -2.5f, -1.0f, -0.5f, -0.0f, 0.0f,
                             1e-6f,  0.5f,  1.0f,  2.0f,  2.9f,  3.0f,  4.0f,  7.5f,  20.0f};
    // Adds 19 evenly spaced points from -3.7 to 3.68 across the curved middle, giving 37 inputs in
    // all.
    for(int i = 0; i < 19; ++i)
        xs.push_back(-3.7f + 0.41f * i);
    return xs;
}

float tanh_ref(float x)
{
    return std::tanh(x);
}
// A rational function whose numerator carries a factor x and whose denominator is even in x, so
// the result is odd; for large |x| it tends to 0.82122666 / 0.8146427, which is above 1.
float fast_tanh_ref(float x)
{
    const float a = std::abs(x);
    const float num = ((0.82122666f * a + 0.89322984f) * x * x + 2.4555075f * a + 2.4555075f) * x;
    const float den = std::abs(0.8146427f * x * a + x) * (x * x + 2.4450665f) + 2.4450665f;
    return num / den;
}
float sigmoid_ref(float x)
{
    return 1.0f / (std::exp(-x) + 1.0f);
}

// config is either a bare name (a JSON string) or an object with parameters; f is the scalar
// reference for that kind.
struct KindCase
{
    json config;
    std::function<float(float)> f;
};

// Each kind is applied four ways: a flat pointer, a 1xN matrix, a block and a middleCols view.
// Only the flat result is compared with the formula; the others must equal it exactly, so every
// apply path has to give bit-identical values.
TEST_F(Activations, EveryKindMatchesItsFormulaInEveryApplyForm)
{
    const std::vector<KindCase> cases = {
        {"Tanh", tanh_ref},
        {"Hardtanh", [](float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }},
        {"Fasttanh", fast_tanh_ref},
        {"ReLU", [](float x) { return x > 0.0f ? x : 0.0f; }},
        {"LeakyReLU", [](float x) { return x > 0.0f ? x : 0.01f * x; }},
        {json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}},
         [](float x) { return x > 0.0f ? x : 0.2f * x; }},
        {"PReLU", [](float x) { return x > 0.0f ? x : 0.01f * x; }},
        {json{{"type", "PReLU"}, {"negative_slope", 0.3}}, [](float x) { return x > 0.0f ? x : 0.3f * x; }},
        {"Sigmoid", sigmoid_ref},
        {"SiLU", [](float x) { return sigmoid_ref(x) * x; }},
        {"Hardswish",
         [](float x)
         {
             // x + 3 is clamped to [0, 6]; at x = -4, c is 0 and 0 * -4 / 6 gives -0, which
             // HardswishCorners checks through the sign bit.
             const float c = x + 3.0f < 0.0f ? 0.0f : std::min(6.0f, x + 3.0f);
             return c * x / 6.0f;
         }},
        {"LeakyHardtanh", [](float x)
         { return x < -1.0f ? (x + 1.0f) * 0.01f - 1.0f : (x > 1.0f ? (x - 1.0f) * 0.01f + 1.0f : x); }},
        {json{{"type", "LeakyHardTanh"},
              {"min_val", -0.5},
              {"max_val", 2.0},
              {"min_slope", 0.1},
              {"max_slope", 0.2}},
         [](float x)
         { return x < -0.5f ? (x + 0.5f) * 0.1f - 0.5f : (x > 2.0f ? (x - 2.0f) * 0.2f + 2.0f : x); }},
        {"Softsign", [](float x) { return x / (std::abs(x) + 1.0f); }},
    };

    const auto xs = sample_inputs();
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.config.dump());
        // get_activation can return null (an out-of-range type does, in SharedAndFreshObjects), so
        // the test stops on this kind before dereferencing.
        const auto activation = Activation::get_activation(ActivationConfig::from_json(c.config));
        ASSERT_TRUE(activation);

        std::vector<float> flat = xs;
        activation->apply(flat.data(), static_cast<long>(flat.size()));

        // Map over the input data, copied into an owned 1xN matrix, so each column holds one
        // input.
        Eigen::MatrixXf matrix =
            Eigen::Map<const Eigen::MatrixXf>(xs.data(), 1, static_cast<long>(xs.size()));
        activation->apply(matrix);

        // Whole columns 2.. of a 3-row matrix, through both block types.
        const long cols = static_cast<long>(xs.size()) / 3;
        // cols is 37 / 3 = 12, so the 3x12 matrix takes the first 36 inputs and the last input is
        // left out. Views that span all three rows are contiguous in column-major storage.
        Eigen::MatrixXf m1 = Eigen::Map<const Eigen::MatrixXf>(xs.data(), 3, cols);
        Eigen::MatrixXf m2 = m1;
        activation->apply(m1.block(0, 2, 3, cols - 2));
        activation->apply(m2.middleCols(2, cols - 2));

        for(std::size_t i = 0; i < xs.size(); ++i)
        {
            const float expected = c.f(xs[i]);
            // Relative tolerance above magnitude 1 and absolute below it: an expected 20 allows
            // 2e-5, an expected 0.5 allows 1e-6.
            EXPECT_NEAR(flat[i], expected, 1e-6f * std::max(1.0f, std::abs(expected))) << "x = " << xs[i];
            EXPECT_EQ(matrix(0, static_cast<long>(i)), flat[i]);
        }
        for(long col = 0; col < cols; ++col)
            for(long r = 0; r < 3; ++r)
            {
                const float x = xs[col * 3 + r];
                // Column-major order puts (r, col) at xs[col * 3 + r]. Columns 0 and 1 (inputs 0
                // to 5) lie outside both views and must stay as given; for example m1(1, 2) is
                // input 7 (-0.0) after the activation.
                const float want = col < 2 ? x : flat[col * 3 + r];
                EXPECT_EQ(m1(r, col), want);
                EXPECT_EQ(m2(r, col), want);
            }
    }
}

TEST_F(Activations, FastTanhValues)
{
    EXPECT_EQ(neural::activations::fast_tanh(0.0f), 0.0f);
    for(float x : {0.1f, 0.7f, 1.0f, 2.5f, 10.0f})
        EXPECT_EQ(neural::activations::fast_tanh(-x), -neural::activations::fast_tanh(x));
    // Places fast tanh at 1 about 2.5e-4 above std::tanh at 1; the next line pins the library
    // value the difference is taken against.
    EXPECT_NEAR(neural::activations::fast_tanh(1.0f), 0.76184344f, 1e-7f);
    EXPECT_NEAR(std::tanh(1.0f), 0.76159416f, 1e-7f);
    // Already above 1 at x = 10, and at 1e6 near the limit ratio of the leading coefficients, more
    // than 1.008.
    EXPECT_NEAR(neural::activations::fast_tanh(10.0f), 1.00033f, 1e-5f);
    EXPECT_NEAR(neural::activations::fast_tanh(1e6f), 0.82122666f / 0.8146427f, 1e-4f);
    EXPECT_GT(neural::activations::fast_tanh(1e6f), 1.008f);
}

TEST_F(Activations, HardswishCorners)
{
    std::vector<float> xs = {-4.0f, -3.0f, -1.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    // Worked through the reference: -4 and -3 give c = 0 and so -0; -1 gives 2 * -1 / 6; 2 gives 5
    // * 2 / 6; 4 clamps c to 6 and gives 6 * 4 / 6 = 4.
    Activation::get_activation("Hardswish")->apply(xs.data(), static_cast<long>(xs.size()));
    EXPECT_EQ(xs[0], 0.0f);
    EXPECT_TRUE(std::signbit(xs[0]));
    EXPECT_TRUE(std::signbit(xs[1]));
    EXPECT_FLOAT_EQ(xs[2], -0.33333334f);
    EXPECT_FLOAT_EQ(xs[3], 0.6666667f);
    EXPECT_FLOAT_EQ(xs[4], 1.6666667f);
    EXPECT_FLOAT_EQ(xs[5], 3.0f);
    EXPECT_FLOAT_EQ(xs[6], 4.0f);
}

TEST_F(Activations, LeakyHardtanhDefaults)
{
    std::vector<float> xs = {2.0f, -3.0f, 0.5f};
    // The defaults are -1 and 1 with slope 0.01 on both sides: 2 gives (2 - 1) * 0.01 + 1 = 1.01,
    // and -3 gives (-3 + 1) * 0.01 - 1 = -1.02.
    Activation::get_activation(ActivationConfig::simple(ActivationType::LeakyHardtanh))->apply(xs.data(), 3);
    EXPECT_FLOAT_EQ(xs[0], 1.01f);
    EXPECT_FLOAT_EQ(xs[1], -1.02f);
    EXPECT_FLOAT_EQ(xs[2], 0.5f);
}

TEST_F(Activations, PReLUSlopesCycleByValueFlatAndByRowOnAMatrix)
{
    // When both keys are present, the parsed config keeps the scalar 0.2 and drops the list.
    const auto config = ActivationConfig::from_json(
        json{{"type", "PReLU"}, {"negative_slope", 0.2}, {"negative_slopes", {0.1, 0.3}}});
    EXPECT_EQ(config.negative_slope, 0.2f);
    EXPECT_FALSE(config.negative_slopes.has_value());

    neural::activations::ActivationPReLU prelu({0.1f, 0.3f});
    std::vector<float> flat(5, -1.0f);
    // On a flat array the slope index cycles by element position: five values of -1 meet slopes
    // 0.1, 0.3, 0.1, 0.3, 0.1.
    prelu.apply(flat.data(), 5);
    EXPECT_EQ(flat, (std::vector<float>{-0.1f, -0.3f, -0.1f, -0.3f, -0.1f}));

    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(3, 2, -1.0f);
    m(1, 1) = 2.0f;
    // On a matrix the slope follows the row: rows 0, 1 and 2 use slopes 0.1, 0.3 and 0.1 in every
    // column, and the positive 2 at (1, 1) is left unchanged.
    prelu.apply(m);
    EXPECT_FLOAT_EQ(m(0, 0), -0.1f);
    EXPECT_FLOAT_EQ(m(1, 0), -0.3f);
    EXPECT_FLOAT_EQ(m(2, 0), -0.1f);
    EXPECT_FLOAT_EQ(m(0, 1), -0.1f);
    EXPECT_FLOAT_EQ(m(1, 1), 2.0f);
    EXPECT_FLOAT_EQ(m(2, 1), -0.1f);

    const auto slopes = Activation::get_activation(
        ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slopes", {0.5, 0.25}}}));
    std::vector<float> two = {-2.0f, -2.0f};
    slopes->apply(two.data(), 2);
    EXPECT_EQ(two, (std::vector<float>{-1.0f, -0.5f}));
}

TEST_F(Activations, PReLUWithoutSlopesIsRefused)
{
    // An empty slope list is refused both by the constructor and by get_activation, so no object
    // exists that could take a slope from an empty list.
    EXPECT_THROW(neural::activations::ActivationPReLU(std::vector<float>{}), std::invalid_argument);
    const auto config =
        ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slopes", json::array()}});
    EXPECT_THROW(Activation::get_activation(config), std::invalid_argument);
}

TEST_F(Activations, FromJsonNamesAndShapes)
{
    // Names are case-sensitive, except that both capitalisations of LeakyHardtanh parse to the
    // same type.
    EXPECT_EQ(ActivationConfig::from_json("LeakyHardTanh").type, ActivationType::LeakyHardtanh);
    EXPECT_EQ(ActivationConfig::from_json("LeakyHardtanh").type, ActivationType::LeakyHardtanh);
    EXPECT_EQ(ActivationConfig::from_json("SiLU").type, ActivationType::SiLU);
    EXPECT_FALSE(ActivationConfig::from_json("LeakyReLU").negative_slope.has_value());
    expect_message([] { ActivationConfig::from_json("leakyrelu"); },
                         "Unknown activation type: leakyrelu");
    expect_message(
        [] {
            ActivationConfig::from_json(json{{"type", "Swish"}});
        },
        "Unknown activation type: Swish");
    expect_message([] { ActivationConfig::from_json(3); },
                         "Invalid activation config: expected string or object");
    expect_message([] { ActivationConfig::from_json(json::array({"Tanh"})); },
                         "Invalid activation config: expected string or object");
    // An object without "type", or with a value of the wrong JSON type, fails with nlohmann's own
    // exceptions, not with the activation messages above.
    EXPECT_THROW(ActivationConfig::from_json(json{{"negative_slope", 0.1}}), json::out_of_range);
    EXPECT_THROW(ActivationConfig::from_json(json{{"type", 3}}), json::type_error);
    EXPECT_THROW(ActivationConfig::from_json(json{{"type", "LeakyReLU"}, {"negative_slope", "x"}}),
                 json::type_error);

    // The object form fills in the 0.01 default, while the bare-string form (checked above) leaves
    // the slope empty; SharedAndFreshObjects depends on that difference.
    const auto leaky = ActivationConfig::from_json(json{{"type", "LeakyReLU"}});
    EXPECT_EQ(leaky.negative_slope, 0.01f);

    // Fields not given in the object take the defaults: -1 for min_val and 0.01 for both slopes.
    const auto hard = ActivationConfig::from_json(json{{"type", "LeakyHardtanh"}, {"max_val", 2.0}});
    EXPECT_EQ(hard.min_val, -1.0f);
    EXPECT_EQ(hard.max_val, 2.0f);
    EXPECT_EQ(hard.min_slope, 0.01f);
    EXPECT_EQ(hard.max_slope, 0.01f);

    const auto tanh = ActivationConfig::from_json(json{{"type", "Tanh"}, {"negative_slope", 0.5}});
    EXPECT_FALSE(tanh.negative_slope.has_value());

    const auto prelu = ActivationConfig::from_json(json{{"type", "PReLU"}});
    EXPECT_FALSE(prelu.negative_slope.has_value());
    EXPECT_FALSE(prelu.negative_slopes.has_value());
}

TEST_F(Activations, SharedAndFreshObjects)
{
    const auto shared_leaky = Activation::get_activation("LeakyReLU");
    // A config parsed from a bare name reaches the same shared object as a lookup by name, while
    // the object form builds a new LeakyReLU with the default slope.
    EXPECT_EQ(Activation::get_activation(ActivationConfig::from_json("LeakyReLU")), shared_leaky);
    const auto fresh_leaky =
        Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyReLU"}}));
    EXPECT_NE(fresh_leaky, shared_leaky);
    std::vector<float> v = {-1.0f};
    fresh_leaky->apply(v.data(), 1);
    EXPECT_FLOAT_EQ(v[0], -0.01f);

    // Parameterised kinds are always new objects.
    const auto prelu = ActivationConfig::simple(ActivationType::PReLU);
    EXPECT_NE(Activation::get_activation(prelu), Activation::get_activation(prelu));
    EXPECT_NE(Activation::get_activation(prelu), Activation::get_activation("PReLU"));
    const auto lht = ActivationConfig::simple(ActivationType::LeakyHardtanh);
    EXPECT_NE(Activation::get_activation(lht), Activation::get_activation("LeakyHardtanh"));

    for(const char* name :
        {"Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign", "Tanh"})
        EXPECT_EQ(Activation::get_activation(ActivationConfig::from_json(name)),
                  Activation::get_activation(name))
            << name;

    // Type 11 lies past the range 0 to 10 used by ApplyingAllocatesNothing, and yields null
    // instead of throwing.
    EXPECT_EQ(Activation::get_activation(ActivationConfig::simple(static_cast<ActivationType>(11))), nullptr);
    EXPECT_EQ(Activation::get_activation(std::string("Swish")), nullptr);
    // Lookup by string accepts only "LeakyHardtanh", although from_json also accepts
    // "LeakyHardTanh".
    EXPECT_EQ(Activation::get_activation(std::string("LeakyHardTanh")), nullptr)
        << "the table has one spelling";
}

TEST_F(Activations, FastTanhSwitchChangesLaterTanhRequests)
{
    const auto tanh_config = ActivationConfig::simple(ActivationType::Tanh);
    const auto exact = Activation::get_activation(tanh_config);
    const auto fast = Activation::get_activation("Fasttanh");
    EXPECT_NE(exact, fast);
    EXPECT_FALSE(Activation::using_fast_tanh);

    // Enabling twice leaves the same state as enabling once; from then on a Tanh config resolves
    // to the shared Fasttanh object.
    Activation::enable_fast_tanh();
    Activation::enable_fast_tanh();
    EXPECT_TRUE(Activation::using_fast_tanh);
    EXPECT_EQ(Activation::get_activation(tanh_config), fast);

    // An object obtained before the switch keeps its function.
    std::vector<float> v = {10.0f};
    exact->apply(v.data(), 1);
    // An exact match with std::tanh: fast tanh would give about 1.00033 at 10.
    EXPECT_EQ(v[0], std::tanh(10.0f));

    Activation::disable_fast_tanh();
    EXPECT_FALSE(Activation::using_fast_tanh);
    // Disabling gives back the very same exact object, not a rebuilt one.
    EXPECT_EQ(Activation::get_activation(tanh_config), exact);
}

TEST_F(Activations, LookupTableReplacesThreeFunctionsAndRestoresThem)
{
    // A lowercase "tanh" is refused as well, and the refusals leave the table unchanged.
    for(const char* name : {"ReLU", "Fasttanh", "tanh"})
        expect_message([&] { Activation::enable_lut(name, -1.0f, 1.0f, 16); },
                             "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
    expect_message([] { Activation::disable_lut("ReLU"); },
                         "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    EXPECT_EQ(Activation::get_activation(std::string("ReLU")),
              Activation::get_activation(ActivationConfig::simple(ActivationType::ReLU)));

    const std::vector<std::pair<const char*, std::function<float(float)>>> functions = {
        {"Tanh", tanh_ref}, {"Sigmoid", sigmoid_ref}, {"SiLU", neural::activations::swish}};
    for(const auto& [name, f] : functions)
    {
        SCOPED_TRACE(name);
        const auto original = Activation::get_activation(std::string(name));
        // 4001 points over [-4, 4] give a step of 8 / 4000 = 0.002 between tabulated values.
        Activation::enable_lut(name, -4.0f, 4.0f, 4001);
        const auto lut = Activation::get_activation(std::string(name));
        ASSERT_NE(lut, original);
        std::vector<float> xs = {-3.9f, -1.2345f, 0.0f, 0.777f, 3.99f};
        std::vector<float> ys = xs;
        lut->apply(ys.data(), static_cast<long>(ys.size()));
        for(std::size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(ys[i], f(xs[i]), 2e-5f) << xs[i];
        Activation::disable_lut(name);
        // After disable_lut the lookup returns the object held before enable_lut.
        EXPECT_EQ(Activation::get_activation(std::string(name)), original);
    }
}

TEST_F(Activations, LookupTableInterpolatesAndClamps)
{
    // x squared tabulated at 0, 1, 2, 3, 4.
    neural::activations::FastLUTActivation lut(0.0f, 4.0f, 5, [](float x) { return x * x; });
    // The table holds x squared at 0, 1, 2, 3 and 4. Values: -2 clamps to 0 giving 0; 1.5
    // interpolates 1 + 0.5 * (4 - 1) = 2.5; 3.25 gives 9 + 0.25 * 7; 9 clamps to 16.
    std::vector<float> xs = {-2.0f, 0.0f, 0.5f, 1.5f,
                             3.25f, 4.0f, 9.0f, std::numeric_limits<float>::quiet_NaN()};
    lut.apply(xs.data(), static_cast<long>(xs.size()));
    EXPECT_EQ(xs[0], 0.0f);
    EXPECT_EQ(xs[1], 0.0f);
    EXPECT_FLOAT_EQ(xs[2], 0.5f);
    EXPECT_FLOAT_EQ(xs[3], 2.5f);
    EXPECT_FLOAT_EQ(xs[4], 9.0f + 0.25f * 7.0f);
    EXPECT_EQ(xs[5], 16.0f);
    EXPECT_EQ(xs[6], 16.0f);
    EXPECT_EQ(xs[7], 0.0f) << "NaN lands on the lower end, not on a wild index";

    // Sizes 0 and 1 give no interval to interpolate across, so the constructor refuses them.
    for(std::size_t size : {0u, 1u})
        EXPECT_THROW(neural::activations::FastLUTActivation(0.0f, 1.0f, size, [](float x) { return x; }),
                     std::invalid_argument);
    EXPECT_THROW(Activation::enable_lut("Tanh", -1.0f, 1.0f, 1), std::invalid_argument);
    // A refused enable_lut leaves the exact Tanh in the table.
    EXPECT_EQ(Activation::get_activation(std::string("Tanh")),
              Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh)));
}

TEST_F(Activations, ApplyingAllocatesNothing)
{
    std::vector<std::shared_ptr<Activation>> all;
    // Creates every type from 0 to 10 with default parameters, plus a three-slope PReLU whose
    // cycle does not divide the 16 rows and a 64-point table; all of them are built before the
    // check starts.
    for(int type = 0; type <= 10; ++type)
        all.push_back(
            Activation::get_activation(ActivationConfig::simple(static_cast<ActivationType>(type))));
    all.push_back(
        std::make_shared<neural::activations::ActivationPReLU>(std::vector<float>{0.1f, 0.2f, 0.3f}));
    all.push_back(std::make_shared<neural::activations::FastLUTActivation>(-3.0f, 3.0f, 64, sigmoid_ref));
    Eigen::MatrixXf m = Eigen::MatrixXf::Random(16, 513);

    // Only allocations made while check is alive are counted, so only the apply calls below are
    // measured.
    test_support::ScopedAllocationCheck check;
    for(const auto& activation : all)
    {
        activation->apply(m);
        activation->apply(m.middleCols(3, 100));
        activation->apply(m.block(0, 200, 16, 13));
        // Applies to the first 37 floats of raw storage, a length that is not a whole column.
        activation->apply(m.data(), 37);
    }
    EXPECT_EQ(check.allocations(), 0);
}

} // namespace
