// The block activations of every instruction set this processor runs, against the maths library and the
// scalar forms they replace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "neural/activation_kernels.h"
#include "neural/activations.h"

namespace
{

namespace kernels = neural::activations::kernels;
using kernels::Isa;
using kernels::Kernels;

std::vector<const Kernels*> available_kernels()
{
    std::vector<const Kernels*> all;
    for(Isa isa : {Isa::Portable, Isa::Avx2Fma})
        if(kernels::isa_supported(isa))
            all.push_back(&kernels::kernels(isa));
    return all;
}

float from_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t to_bits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Distance in representable floats; -0 and +0 count as the same point, two NaNs as equal, a NaN against a
// number as infinitely far.
std::int64_t ulp_distance(float a, float b)
{
    if(std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::int64_t>::max();
    auto ordered = [](float f)
    {
        const std::uint32_t bits = to_bits(f);
        const std::int64_t magnitude = bits & 0x7fffffffu;
        return (bits >> 31) != 0 ? -magnitude : magnitude;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// Every corner the functions have: zeros, subnormals, the smallest normals, where tanh reaches 1, where
// expf(-x) overflows (x = -88.7228394), where the sigmoid's float sum reaches 1, the largest floats,
// infinities and NaNs.
std::vector<float> edge_inputs()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> xs = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(),
                             from_bits(0x00400000u),
                             -from_bits(0x007fffffu),
                             std::numeric_limits<float>::min(),
                             -std::numeric_limits<float>::min(),
                             1e-30f,
                             -1e-10f,
                             1e-4f,
                             0.0625f,
                             0.34657359f,
                             0.5493061f,
                             1.0f,
                             9.0f,
                             9.010913f,
                             9.1f,
                             -9.010913f,
                             17.0f,
                             -17.0f,
                             20.0f,
                             -20.0f,
                             87.33654f,
                             -87.33654f,
                             88.0f,
                             -88.0f,
                             88.72283f,
                             -88.72283f,
                             88.722839f,
                             -88.722839f,
                             -88.72284f,
                             -89.0f,
                             -103.97208f,
                             -104.0f,
                             100.0f,
                             -100.0f,
                             1e10f,
                             -1e10f,
                             std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             inf,
                             -inf,
                             std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN()};
    // The floats on both sides of the sigmoid's overflow corner.
    for(std::uint32_t bits = 0xc2b17210u; bits <= 0xc2b17220u; ++bits)
        xs.push_back(from_bits(bits));
    return xs;
}

// Every 4099th float of the whole line (both signs, subnormals, infinities and NaNs included), then a dense
// sweep of the range where the functions curve, then the corners.
std::vector<float> sweep_inputs()
{
    std::vector<float> xs;
    for(std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099)
        xs.push_back(from_bits(static_cast<std::uint32_t>(bits)));
    for(int i = -400000; i <= 400000; ++i)
        xs.push_back(static_cast<float>(i) * 2.5e-4f);
    for(float x : edge_inputs())
        xs.push_back(x);
    return xs;
}

float tanh_ref(float x)
{
    return std::tanh(x);
}
float sigmoid_ref(float x)
{
    return 1.0f / (std::exp(-x) + 1.0f);
}
float swish_ref(float x)
{
    return sigmoid_ref(x) * x;
}

struct ExactCase
{
    const char* name;
    void (*Kernels::*kernel)(float*, long);
    float (*reference)(float);
    // The largest distance seen anywhere, and the one that all but a few inputs in a million keep.
    std::int64_t worst;
    std::int64_t usual;
};

// The swish's library form rounds three times before its product (expf, the sum, the quotient), which adds
// up to 3 ulp against the once-rounded value at about one float in a million.
const ExactCase kExactCases[] = {
    {"tanh", &Kernels::tanh, tanh_ref, 2, 2},
    {"sigmoid", &Kernels::sigmoid, sigmoid_ref, 2, 2},
    {"swish", &Kernels::swish, swish_ref, 3, 2},
};

TEST(ActivationKernels, ExactFunctionsAreWithinTwoUlpOfTheMathsLibrary)
{
    const auto xs = sweep_inputs();
    for(const Kernels* k : available_kernels())
        for(const auto& c : kExactCases)
        {
            SCOPED_TRACE(std::string(k->name) + " " + c.name);
            std::vector<float> ys = xs;
            (k->*c.kernel)(ys.data(), static_cast<long>(ys.size()));
            std::vector<float> sig = xs;
            k->sigmoid(sig.data(), static_cast<long>(sig.size()));
            std::int64_t worst = 0;
            long unusual = 0;
            float worst_x = 0.0f;
            for(std::size_t i = 0; i < xs.size(); ++i)
            {
                // Below about -87.34 the sigmoid is subnormal: the library's own value there has few
                // significant bits, so one step of it moves the product by up to |x| steps. There the swish
                // must be the kernel's sigmoid (held to the library above) times x.
                if(c.kernel == &Kernels::swish && sig[i] < std::numeric_limits<float>::min())
                {
                    EXPECT_EQ(ulp_distance(ys[i], sig[i] * xs[i]), 0) << "x = " << xs[i];
                    continue;
                }
                const std::int64_t d = ulp_distance(ys[i], c.reference(xs[i]));
                unusual += d > c.usual ? 1 : 0;
                if(d > worst)
                {
                    worst = d;
                    worst_x = xs[i];
                }
            }
            EXPECT_LE(unusual, static_cast<long>(xs.size() / 100000));
            EXPECT_LE(worst, c.worst)
                << "worst at x = " << worst_x << " (bits " << std::hex << to_bits(worst_x) << ")";
        }
}

TEST(ActivationKernels, ExactFunctionsKeepTheMathsLibrarysZerosInfinitiesAndNaNs)
{
    const auto xs = edge_inputs();
    for(const Kernels* k : available_kernels())
        for(const auto& c : kExactCases)
        {
            SCOPED_TRACE(std::string(k->name) + " " + c.name);
            std::vector<float> ys = xs;
            (k->*c.kernel)(ys.data(), static_cast<long>(ys.size()));
            for(std::size_t i = 0; i < xs.size(); ++i)
            {
                const float want = c.reference(xs[i]);
                SCOPED_TRACE("x = " + std::to_string(xs[i]));
                EXPECT_EQ(std::isnan(ys[i]), std::isnan(want));
                if(want == 0.0f || std::isinf(want))
                {
                    // Zeros and infinities come exactly where the library gives them, with its sign.
                    EXPECT_EQ(to_bits(ys[i]), to_bits(want));
                }
                else if(!std::isnan(want) && !(c.kernel == &Kernels::swish && xs[i] < -87.33f))
                {
                    EXPECT_LE(ulp_distance(ys[i], want), c.worst);
                }
            }
        }
    // tanh is exact on subnormals and keeps the sign of zero.
    for(const Kernels* k : available_kernels())
    {
        float v[] = {-0.0f, std::numeric_limits<float>::denorm_min(), -from_bits(0x007fffffu)};
        const std::vector<float> before(std::begin(v), std::end(v));
        k->tanh(v, 3);
        for(int i = 0; i < 3; ++i)
            EXPECT_EQ(to_bits(v[i]), to_bits(before[static_cast<std::size_t>(i)])) << k->name;
    }
}

// The fast tanh's formula in double precision, rounded once: what each instruction set's roundings are
// measured against.
float fast_tanh_formula(float xf)
{
    const double x = xf, a = std::fabs(x), x2 = x * x;
    const double num =
        ((double{0.82122666f} * a + double{0.89322984f}) * x2 + double{2.4555075f} * a + double{2.4555075f}) *
        x;
    const double den =
        std::fabs(double{0.8146427f} * x * a + x) * (x2 + double{2.4450665f}) + double{2.4450665f};
    return static_cast<float>(num / den);
}

// The portable forms are the scalar ones bit for bit. The AVX2 fast tanh fuses its multiply-adds, so it is
// held to the formula: no further from it than the scalar form's 6 ulp, odd, signed zeros kept. Each fast
// sigmoid is its own instruction set's fast tanh at 0.5 x, halved, bit for bit.
TEST(ActivationKernels, FastApproximationsFollowTheirFormulas)
{
    std::vector<float> xs;
    for(int i = -20000; i <= 20000; ++i)
        xs.push_back(static_cast<float>(i) * 1e-3f);
    for(float x : {1e-30f, -1e-30f, 0.0f, -0.0f, 1.0f, 50.0f, -50.0f, 1e6f, -1e6f})
        xs.push_back(x);
    std::vector<float> halves = xs;
    for(float& h : halves)
        h *= 0.5f;

    for(const Kernels* k : available_kernels())
    {
        SCOPED_TRACE(k->name);
        std::vector<float> t = xs, s = xs, th = halves;
        std::vector<float> negated = xs;
        for(float& n : negated)
            n = -n;
        k->fast_tanh(t.data(), static_cast<long>(t.size()));
        k->fast_tanh(negated.data(), static_cast<long>(negated.size()));
        k->fast_tanh(th.data(), static_cast<long>(th.size()));
        k->fast_sigmoid(s.data(), static_cast<long>(s.size()));
        for(std::size_t i = 0; i < xs.size(); ++i)
        {
            EXPECT_LE(ulp_distance(t[i], fast_tanh_formula(xs[i])), 6) << "x = " << xs[i];
            EXPECT_EQ(to_bits(negated[i]), to_bits(-t[i])) << "x = " << xs[i];
            EXPECT_EQ(to_bits(s[i]), to_bits(0.5f * (th[i] + 1.0f))) << "x = " << xs[i];
            if(k->isa == Isa::Portable)
            {
                EXPECT_EQ(to_bits(t[i]), to_bits(neural::activations::fast_tanh(xs[i]))) << "x = " << xs[i];
            }
        }
        float points[] = {0.0f, -0.0f, 1.0f};
        k->fast_tanh(points, 3);
        EXPECT_EQ(to_bits(points[0]), to_bits(0.0f));
        EXPECT_EQ(to_bits(points[1]), to_bits(-0.0f));
        EXPECT_NEAR(points[2], 0.76184344f, 1e-7f);
        float half[] = {0.0f};
        k->fast_sigmoid(half, 1);
        EXPECT_EQ(half[0], 0.5f);
    }
}

TEST(ActivationKernels, PiecewiseFunctionsAreExactInEveryInstructionSet)
{
    struct Case
    {
        const char* name;
        std::function<void(const Kernels&, float*, long)> run;
        std::function<float(float)> f;
    };
    const std::vector<Case> cases = {
        {"hard_tanh", [](const Kernels& k, float* d, long n) { k.hard_tanh(d, n); },
         [](float x) { return std::min(std::max(x, -1.0f), 1.0f); }},
        {"relu", [](const Kernels& k, float* d, long n) { k.relu(d, n); },
         [](float x) { return x > 0.0f ? x : 0.0f; }},
        {"leaky_relu", [](const Kernels& k, float* d, long n) { k.leaky_relu(d, n, 0.2f); },
         [](float x) { return x > 0.0f ? x : 0.2f * x; }},
        {"hard_swish", [](const Kernels& k, float* d, long n) { k.hard_swish(d, n); },
         [](float x)
         {
             const float c = x + 3.0f < 0.0f ? 0.0f : std::min(6.0f, x + 3.0f);
             return (c * x) * 0.16666667f;
         }},
        {"leaky_hard_tanh",
         [](const Kernels& k, float* d, long n) { k.leaky_hard_tanh(d, n, -0.5f, 2.0f, 0.1f, 0.3f); },
         [](float x)
         { return x < -0.5f ? (x + 0.5f) * 0.1f - 0.5f : (x > 2.0f ? (x - 2.0f) * 0.3f + 2.0f : x); }},
        {"softsign", [](const Kernels& k, float* d, long n) { k.softsign(d, n); },
         [](float x) { return x / (std::abs(x) + 1.0f); }},
    };
    std::vector<float> xs = edge_inputs();
    for(int i = -4000; i <= 4000; ++i)
        xs.push_back(static_cast<float>(i) * 1.37e-3f);

    for(const Kernels* k : available_kernels())
        for(const auto& c : cases)
        {
            SCOPED_TRACE(std::string(k->name) + " " + c.name);
            std::vector<float> ys = xs;
            c.run(*k, ys.data(), static_cast<long>(ys.size()));
            for(std::size_t i = 0; i < xs.size(); ++i)
            {
                const float want = c.f(xs[i]);
                if(std::isnan(want))
                    EXPECT_TRUE(std::isnan(ys[i])) << "x = " << xs[i];
                else
                    EXPECT_EQ(to_bits(ys[i]), to_bits(want)) << "x = " << xs[i];
            }
        }
}

TEST(ActivationKernels, ResultsDoNotDependOnTheBlockSplit)
{
    std::vector<float> xs;
    for(int i = 0; i < 203; ++i)
        xs.push_back(std::sin(0.37f * static_cast<float>(i)) * 6.0f);

    for(const Kernels* k : available_kernels())
        for(auto kernel : {k->tanh, k->sigmoid, k->swish, k->fast_tanh, k->fast_sigmoid, k->softsign})
        {
            SCOPED_TRACE(k->name);
            std::vector<float> whole = xs;
            kernel(whole.data(), static_cast<long>(whole.size()));
            std::vector<float> split = xs;
            long at = 0;
            for(long size = 1; at < static_cast<long>(split.size()); size = size % 13 + 2)
            {
                const long n = std::min(size, static_cast<long>(split.size()) - at);
                kernel(split.data() + at, n);
                at += n;
            }
            EXPECT_EQ(0, std::memcmp(whole.data(), split.data(), whole.size() * sizeof(float)));
        }
}

// The fused cell update computes what the separate block functions give, bit for bit, for unit counts with
// and without a partial last vector.
TEST(ActivationKernels, LstmCellIsTheBlockFunctionsFused)
{
    for(const Kernels* k : available_kernels())
        for(bool fast : {false, true})
            for(long n : {1L, 5L, 8L, 16L, 21L})
            {
                SCOPED_TRACE(std::string(k->name) + (fast ? " fast" : " exact") +
                             ", n = " + std::to_string(n));
                std::vector<float> gates(static_cast<std::size_t>(4 * n)), c(static_cast<std::size_t>(n));
                for(std::size_t j = 0; j < gates.size(); ++j)
                    gates[j] = 3.0f * std::sin(1.3f * static_cast<float>(j) + 0.2f);
                for(std::size_t j = 0; j < c.size(); ++j)
                    c[j] = 1.5f * std::cos(0.7f * static_cast<float>(j));

                std::vector<float> act = gates, want_c = c, want_h(c.size());
                (fast ? k->fast_sigmoid : k->sigmoid)(act.data(), 3 * n);
                (fast ? k->fast_tanh : k->tanh)(act.data() + 3 * n, n);
                for(long j = 0; j < n; ++j)
                    want_c[j] = act[n + j] * want_c[j] + act[j] * act[3 * n + j];
                want_h = want_c;
                (fast ? k->fast_tanh : k->tanh)(want_h.data(), n);
                for(long j = 0; j < n; ++j)
                    want_h[j] = act[2 * n + j] * want_h[j];

                std::vector<float> h(c.size());
                (fast ? k->lstm_cell_fast : k->lstm_cell)(gates.data(), c.data(), h.data(), n);
                EXPECT_EQ(0, std::memcmp(c.data(), want_c.data(), c.size() * sizeof(float)));
                EXPECT_EQ(0, std::memcmp(h.data(), want_h.data(), h.size() * sizeof(float)));
            }
}

// A value's bits do not depend on its place in a block: the loops' vector bodies (compiled from the scalar
// forms for the portable kernels, written for the others) give every value what it gets alone, where the
// loops take their scalar or padded path. Over the whole float line, its corners and a sweep where the
// functions curve, for every block function, the fused activation-and-sum forms and the LSTM cell.
TEST(ActivationKernels, EveryValueInABlockGetsTheBitsItGetsAlone)
{
    // Sparser than sweep_inputs: every value is also run on its own, one call each.
    std::vector<float> xs = edge_inputs();
    for(std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 40009)
        xs.push_back(from_bits(static_cast<std::uint32_t>(bits)));
    for(int i = -40000; i <= 40000; ++i)
        xs.push_back(static_cast<float>(i) * 2.5e-3f);
    const long n = static_cast<long>(xs.size());
    // A NaN's sign and payload are the one thing left open: the operand order of a commutative operation
    // picks which of two NaNs comes out, and compilers order them freely.
    auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b)
    {
        for(std::size_t i = 0; i < a.size(); ++i)
            if(to_bits(a[i]) != to_bits(b[i]) && !(std::isnan(a[i]) && std::isnan(b[i])))
                return false;
        return true;
    };
    using Block = std::function<void(const Kernels&, float*, long)>;
    const std::vector<std::pair<const char*, Block>> blocks = {
        {"tanh", [](const Kernels& k, float* d, long m) { k.tanh(d, m); }},
        {"sigmoid", [](const Kernels& k, float* d, long m) { k.sigmoid(d, m); }},
        {"swish", [](const Kernels& k, float* d, long m) { k.swish(d, m); }},
        {"fast_tanh", [](const Kernels& k, float* d, long m) { k.fast_tanh(d, m); }},
        {"fast_sigmoid", [](const Kernels& k, float* d, long m) { k.fast_sigmoid(d, m); }},
        {"hard_tanh", [](const Kernels& k, float* d, long m) { k.hard_tanh(d, m); }},
        {"relu", [](const Kernels& k, float* d, long m) { k.relu(d, m); }},
        {"leaky_relu", [](const Kernels& k, float* d, long m) { k.leaky_relu(d, m, 0.2f); }},
        {"hard_swish", [](const Kernels& k, float* d, long m) { k.hard_swish(d, m); }},
        {"leaky_hard_tanh",
         [](const Kernels& k, float* d, long m) { k.leaky_hard_tanh(d, m, -0.5f, 2.0f, 0.1f, 0.3f); }},
        {"softsign", [](const Kernels& k, float* d, long m) { k.softsign(d, m); }},
    };
    for(const Kernels* k : available_kernels())
    {
        for(const auto& [name, run] : blocks)
        {
            std::vector<float> whole = xs, alone = xs;
            run(*k, whole.data(), n);
            for(long i = 0; i < n; ++i)
                run(*k, alone.data() + i, 1);
            EXPECT_TRUE(same_bits(whole, alone)) << k->name << " " << name;
        }
        for(const auto& [name, run] :
            {std::pair{"tanh_sum", k->tanh_sum}, std::pair{"fast_tanh_sum", k->fast_tanh_sum}})
        {
            std::vector<float> whole = xs, alone = xs, whole_sum(xs.size()), alone_sum(xs.size());
            for(std::size_t i = 0; i < xs.size(); ++i)
                whole_sum[i] = alone_sum[i] = std::sin(0.37f * static_cast<float>(i));
            run(whole.data(), whole_sum.data(), n);
            for(long i = 0; i < n; ++i)
                run(alone.data() + i, alone_sum.data() + i, 1);
            EXPECT_TRUE(same_bits(whole, alone)) << k->name << " " << name;
            EXPECT_TRUE(same_bits(whole_sum, alone_sum)) << k->name << " " << name << ", sum";
        }
        for(const auto& [name, cell] :
            {std::pair{"lstm_cell", k->lstm_cell}, std::pair{"lstm_cell_fast", k->lstm_cell_fast}})
        {
            // Gates from the sweep in turn, cell states from it too, four units apart.
            const long units = n / 4;
            std::vector<float> gates(xs.begin(), xs.begin() + 4 * units),
                c(xs.begin() + 3, xs.begin() + 3 + units);
            std::vector<float> whole_c = c, whole_h(c.size()), alone_c = c, alone_h(c.size());
            cell(gates.data(), whole_c.data(), whole_h.data(), units);
            for(long j = 0; j < units; ++j)
            {
                const float unit_gates[4] = {gates[static_cast<std::size_t>(j)],
                                             gates[static_cast<std::size_t>(units + j)],
                                             gates[static_cast<std::size_t>(2 * units + j)],
                                             gates[static_cast<std::size_t>(3 * units + j)]};
                cell(unit_gates, alone_c.data() + j, alone_h.data() + j, 1);
            }
            EXPECT_TRUE(same_bits(whole_c, alone_c)) << k->name << " " << name << ", c";
            EXPECT_TRUE(same_bits(whole_h, alone_h)) << k->name << " " << name << ", h";
        }
    }
}

TEST(ActivationKernels, TheBestKernelsAreAvailable)
{
    EXPECT_TRUE(kernels::isa_supported(Isa::Portable));
    EXPECT_EQ(&kernels::best(), &kernels::kernels(kernels::best_isa()));
    EXPECT_TRUE(kernels::isa_supported(kernels::best_isa()));
}

} // namespace

namespace
{

// The fused activation-and-sum kernels (a WaveNet layer's activation and its head sum in one pass) leave
// the same bits as the activation followed by the sum, at lengths with and without a partial last vector.
TEST(ActivationKernels, ActivationAndSumIsTheActivationThenTheSum)
{
    for(const Kernels* k : available_kernels())
        for(const auto& [apply, apply_sum] :
            {std::pair{k->tanh, k->tanh_sum}, std::pair{k->fast_tanh, k->fast_tanh_sum}})
            for(const long n : {1L, 8L, 13L, 64L, 203L})
            {
                SCOPED_TRACE(std::string(k->name) + ", " + std::to_string(n) + " values");
                std::vector<float> xs, sum;
                for(long i = 0; i < n; ++i)
                {
                    xs.push_back(std::sin(0.37f * static_cast<float>(i)) * 6.0f);
                    sum.push_back(std::cos(0.11f * static_cast<float>(i)) * 3.0f);
                }
                std::vector<float> want = xs, want_sum = sum;
                apply(want.data(), n);
                for(long i = 0; i < n; ++i)
                    want_sum[static_cast<std::size_t>(i)] += want[static_cast<std::size_t>(i)];
                apply_sum(xs.data(), sum.data(), n);
                EXPECT_EQ(0, std::memcmp(want.data(), xs.data(), xs.size() * sizeof(float)));
                EXPECT_EQ(0, std::memcmp(want_sum.data(), sum.data(), sum.size() * sizeof(float)));
            }
}

} // namespace
