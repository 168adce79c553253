// The product kernels against a double-precision loop, for every instruction set this processor runs, and
// the portable ones against the scalar loop in their order bit for bit, over shapes that exercise full and
// partial row blocks, frame tiles and their remainders, several terms with their own strides, bias and
// accumulation into the output.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "neural/activation_kernels.h"
#include "neural/products.h"
#include "support/standard_wavenet.h"

namespace
{

using neural::products::Isa;
using neural::products::PackedMatrix;
using neural::products::Product;
using neural::products::Term;

struct Shape
{
    int rows;
    std::vector<int> term_cols; // one input per term
    int frames;
    bool bias;
    bool accumulate;
    /// Output columns exactly as long as the rows (the next frame right after): where the kernels may store
    /// whole vectors across frames, nothing past the last frame may change, and accumulating in place must
    /// still add each frame's own start.
    bool packed = false;
    /// Every input's frames exactly as long as its term (a layer's own signals): the kernels take their
    /// unrolled column loops for such terms.
    bool tight = false;
};

Eigen::MatrixXf random_matrix(int rows, int cols, std::uint64_t seed)
{
    const auto values = test_support::portable_weights(static_cast<std::size_t>(rows * cols), seed, 1.0);
    return Eigen::Map<const Eigen::MatrixXf>(values.data(), rows, cols);
}

class Products : public ::testing::TestWithParam<Shape>
{
};

TEST_P(Products, MatchTheDoubleLoopAndWriteOnlyTheirColumns)
{
    const Shape& s = GetParam();
    // Else a column wider than the rows: the rest must stay untouched.
    const long out_stride = s.packed ? s.rows : s.rows + 3;
    constexpr float kGuard = 1234.5f;
    std::vector<Eigen::MatrixXf> weights;
    std::vector<PackedMatrix> packed;
    std::vector<std::vector<float>> inputs;
    std::vector<long> strides;
    for(std::size_t k = 0; k < s.term_cols.size(); ++k)
    {
        const int cols = s.term_cols[k];
        weights.push_back(random_matrix(s.rows, cols, 10 + k));
        packed.emplace_back(weights.back());
        // Inputs are windows of wider columns, unless tight.
        strides.push_back(cols + (s.tight ? 0L : static_cast<long>(k)));
        inputs.push_back(
            test_support::portable_weights(static_cast<std::size_t>(strides.back() * s.frames), 20 + k, 1.0));
    }
    PackedMatrix bias(Eigen::VectorXf(random_matrix(s.rows, 1, 30)));
    const auto start =
        test_support::portable_weights(static_cast<std::size_t>(out_stride * (s.frames + 1)), 40, 1.0);

    std::vector<double> expected(start.begin(), start.end());
    for(int t = 0; t < s.frames; ++t)
        for(int o = 0; o < s.rows; ++o)
        {
            double sum = s.accumulate ? start[static_cast<std::size_t>(t * out_stride + o)] : 0.0;
            if(s.bias)
                sum += bias.data()[o];
            for(std::size_t k = 0; k < weights.size(); ++k)
                for(int j = 0; j < s.term_cols[k]; ++j)
                    sum += static_cast<double>(weights[k](o, j)) *
                           inputs[k][static_cast<std::size_t>(t * strides[k] + j)];
            expected[static_cast<std::size_t>(t * out_stride + o)] = sum;
        }
    // The portable kernels' bits: the scalar loop in their order, every product rounded, none fused.
    std::vector<float> in_order(start.size());
    for(int t = 0; t < s.frames; ++t)
        for(int o = 0; o < s.rows; ++o)
        {
            float acc = 0.0f;
            for(std::size_t k = 0; k < weights.size(); ++k)
                for(int j = 0; j < s.term_cols[k]; ++j)
                    acc = acc + weights[k](o, j) * inputs[k][static_cast<std::size_t>(t * strides[k] + j)];
            if(s.bias)
                acc = acc + bias.data()[o];
            if(s.accumulate)
                acc = start[static_cast<std::size_t>(t * out_stride + o)] + acc;
            in_order[static_cast<std::size_t>(t * out_stride + o)] = acc;
        }

    for(const Isa isa : {Isa::Portable, Isa::Avx2Fma})
    {
        if(!neural::products::isa_supported(isa))
            continue;
        std::vector<float> out(start.size());
        for(std::size_t i = 0; i < out.size(); ++i)
            out[i] = s.accumulate ? start[i] : kGuard;
        std::vector<Term> terms;
        for(std::size_t k = 0; k < weights.size(); ++k)
            terms.push_back({&packed[k], inputs[k].data(), strides[k]});
        Product p;
        p.rows = s.rows;
        p.frames = s.frames;
        p.terms = terms.data();
        p.num_terms = static_cast<int>(terms.size());
        p.bias = s.bias ? &bias : nullptr;
        p.init = s.accumulate ? out.data() : nullptr;
        p.init_stride = out_stride;
        p.output = out.data();
        p.output_stride = out_stride;
        neural::products::multiply(p, isa);

        double inner = 1.0;
        for(int c : s.term_cols)
            inner += c;
        for(std::size_t i = 0; i < out.size(); ++i)
        {
            const long t = static_cast<long>(i) / out_stride, o = static_cast<long>(i) % out_stride;
            const bool written = t < s.frames && o < s.rows;
            if(written)
            {
                ASSERT_NEAR(out[i], expected[i], 1e-6 * inner * 4.0)
                    << neural::products::isa_name(isa) << ": row " << o << ", frame " << t;
                if(isa == Isa::Portable)
                {
                    ASSERT_EQ(out[i], in_order[i]) << "portable: row " << o << ", frame " << t;
                }
            }
            else
                ASSERT_EQ(out[i], s.accumulate ? start[i] : kGuard)
                    << neural::products::isa_name(isa) << " wrote row " << o << ", frame " << t;
        }

        // Any split into blocks gives the same bits.
        if(s.frames > 3)
        {
            std::vector<float> split(start.size());
            for(std::size_t i = 0; i < split.size(); ++i)
                split[i] = s.accumulate ? start[i] : kGuard;
            const int first = s.frames / 3;
            for(const auto& [from, count] : {std::pair<int, int>{0, first}, {first, s.frames - first}})
            {
                std::vector<Term> moved = terms;
                for(std::size_t k = 0; k < moved.size(); ++k)
                    moved[k].input += from * strides[k];
                Product q = p;
                q.terms = moved.data();
                q.frames = count;
                q.output = split.data() + from * out_stride;
                q.init = s.accumulate ? q.output : nullptr;
                neural::products::multiply(q, isa);
            }
            ASSERT_EQ(split, out) << neural::products::isa_name(isa);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Products,
    ::testing::Values(
        Shape{1, {1}, 1, false, false}, Shape{3, {3, 3, 1}, 29, true, false}, Shape{8, {8}, 25, true, true},
        Shape{7, {5, 2}, 13, false, true}, Shape{16, {16, 16, 16, 1}, 31, true, false},
        Shape{12, {12}, 6, true, true}, Shape{24, {9, 24}, 19, true, false}, Shape{40, {40}, 17, false, true},
        Shape{2, {32}, 40, true, true}, Shape{3, {3, 3, 1}, 29, true, true, true},
        Shape{3, {3}, 12, true, false, true}, Shape{1, {4}, 27, true, true, true},
        Shape{2, {2}, 14, false, true, true}, Shape{5, {5, 1}, 25, true, false, true},
        Shape{12, {12}, 30, true, true, true}, Shape{20, {20}, 13, true, true, true},
        // A square layer's 1x1 on its residual, and its convolution beside a one-channel mixin.
        Shape{8, {8}, 29, true, true, true, true}, Shape{16, {16}, 31, true, true, true, true},
        Shape{8, {8, 1}, 27, true, false, true, true}, Shape{16, {16, 1}, 31, true, false, true, true},
        // Eight rows from sixteen (between two square arrays), sixteen from a mono input.
        Shape{8, {16}, 29, true, false, true, true}, Shape{16, {1}, 31, false, false, true, true},
        // A three-channel layer's 1x1 on its residual and its convolution beside a mixin: narrower than a
        // row block.
        Shape{3, {3}, 29, true, true, true, true}, Shape{3, {3, 1}, 29, true, false, true, true}));

} // namespace

namespace
{

TEST(ProductsFir, MatchesTheDoubleLoopAtEveryLengthAndSplit)
{
    using Fir = void (*)(const float*, int, const float*, float, float*, int);
    std::vector<std::pair<const char*, Fir>> kernels = {{"portable", neural::products::detail::fir_portable}};
    if(neural::products::isa_supported(Isa::Avx2Fma))
        kernels.push_back({"avx2+fma", neural::products::detail::fir_avx2});
    for(const int taps : {0, 1, 5, 48, 256})
        for(const int frames : {1, 7, 8, 31, 32, 33, 100})
        {
            const auto reversed = test_support::portable_weights(static_cast<std::size_t>(taps), 50, 0.3);
            const auto x = test_support::portable_weights(static_cast<std::size_t>(taps + frames), 51, 1.0);
            for(const auto& [name, fir] : kernels)
            {
                std::vector<float> out(static_cast<std::size_t>(frames) + 1, 99.0f);
                fir(reversed.data(), taps, x.data(), 0.25f, out.data(), frames);
                for(int t = 0; t < frames; ++t)
                {
                    double sum = 0.25;
                    for(int j = 0; j < taps; ++j)
                        sum += static_cast<double>(reversed[j]) * x[t + j];
                    ASSERT_NEAR(out[t], sum, 1e-6 * (taps + 1))
                        << name << ": " << taps << " taps, frame " << t;
                }
                ASSERT_EQ(out[frames], 99.0f) << name << " wrote past the block";
                // Frame by frame gives the same bits as the whole block.
                for(int t = 0; t < frames; ++t)
                {
                    float one = 0.0f;
                    fir(reversed.data(), taps, x.data() + t, 0.25f, &one, 1);
                    ASSERT_EQ(one, out[t]) << name << ": " << taps << " taps, frame " << t;
                }
            }
        }
}

} // namespace

namespace
{

// A convolution's taps as one term (side by side, each reading the input a step further) add up exactly as
// the same taps given as separate terms, in every kernel, for the widths with their own unrolled loops and
// for others.
TEST(ProductsTaps, OneTermWithTapsEqualsOneTermPerTap)
{
    for(const int width : {1, 3, 8, 5})
        for(const int rows : {3, 16})
        {
            constexpr int kTaps = 3, kFrames = 29;
            const long stride = width + 1, step = 4 * stride;
            std::vector<Eigen::MatrixXf> taps;
            for(int k = 0; k < kTaps; ++k)
                taps.push_back(random_matrix(rows, width, 60 + k));
            PackedMatrix side_by_side;
            side_by_side.assign(taps);
            std::vector<PackedMatrix> separate;
            for(const auto& tap : taps)
                separate.emplace_back(tap);
            const auto input = test_support::portable_weights(
                static_cast<std::size_t>(stride * kFrames + step * kTaps), 70, 1.0);

            for(const Isa isa : {Isa::Portable, Isa::Avx2Fma})
            {
                if(!neural::products::isa_supported(isa))
                    continue;
                std::vector<float> one(static_cast<std::size_t>(rows * kFrames)), many(one.size());
                const Term grouped{&side_by_side, input.data(), stride, kTaps, step};
                std::vector<Term> terms;
                for(int k = 0; k < kTaps; ++k)
                    terms.push_back(
                        {&separate[static_cast<std::size_t>(k)], input.data() + k * step, stride});
                Product p;
                p.rows = rows;
                p.frames = kFrames;
                p.output_stride = rows;
                p.terms = &grouped;
                p.num_terms = 1;
                p.output = one.data();
                neural::products::multiply(p, isa);
                p.terms = terms.data();
                p.num_terms = kTaps;
                p.output = many.data();
                neural::products::multiply(p, isa);
                EXPECT_EQ(one, many) << neural::products::isa_name(isa) << ", width " << width << ", rows "
                                     << rows;
            }
        }
}

} // namespace

namespace
{

// Every column is summed from zero over the terms (their columns in order), then the bias is added, then the
// starting signal: the order of a layer that mixes, adds its bias, and adds the result to a signal. The
// recorded outputs hold 1e-6 of their RMS only in this order. The reference below follows it, with the
// AVX2 kernels' fused multiply-adds or the portable kernels' rounded products, and must agree bit for bit.
TEST(ProductsOrder, TermsThenBiasThenStart)
{
    // Five columns, as many columns as rows (a square layer's 1x1), eight rows from sixteen and sixteen from
    // one.
    for(const auto& [rows, cols] :
        {std::pair{3, 5}, {8, 5}, {16, 5}, {20, 5}, {3, 3}, {8, 8}, {16, 16}, {8, 16}, {16, 1}})
    {
        constexpr int kFrames = 27;
        const Eigen::MatrixXf w = random_matrix(rows, cols, 80);
        const Eigen::VectorXf b = random_matrix(rows, 1, 81);
        const PackedMatrix packed_w(w), packed_b(b);
        // Values far apart in size, so that another order rounds differently.
        auto x = test_support::portable_weights(static_cast<std::size_t>(cols * kFrames), 82, 1.0);
        auto start = test_support::portable_weights(static_cast<std::size_t>(rows * kFrames), 83, 1000.0);
        for(std::size_t i = 0; i < x.size(); i += 3)
            x[i] *= 1e-3f;
        const Term term{&packed_w, x.data(), cols};
        for(const Isa isa : {Isa::Portable, Isa::Avx2Fma})
        {
            if(!neural::products::isa_supported(isa))
                continue;
            std::vector<float> out(start.size());
            Product p;
            p.rows = rows;
            p.frames = kFrames;
            p.terms = &term;
            p.num_terms = 1;
            p.bias = &packed_b;
            p.init = start.data();
            p.init_stride = rows;
            p.output = out.data();
            p.output_stride = rows;
            neural::products::multiply(p, isa);
            for(int t = 0; t < kFrames; ++t)
                for(int r = 0; r < rows; ++r)
                {
                    float acc = 0.0f;
                    for(int j = 0; j < cols; ++j)
                        acc = isa == Isa::Avx2Fma ? std::fma(w(r, j), x[t * cols + j], acc)
                                                  : acc + w(r, j) * x[t * cols + j];
                    acc = acc + b(r);
                    acc = start[t * rows + r] + acc;
                    ASSERT_EQ(out[t * rows + r], acc) << neural::products::isa_name(isa) << ", rows " << rows
                                                      << ", frame " << t << ", row " << r;
                }
        }
    }
}

// A finished product stores the fast tanh of its values, and adds it to a head sum, with the same bits as
// the product, the block activation of the same instruction set and the sum as passes of their own: for a
// square layer's convolution beside a one-channel mixin (the vector kernels finish its fast tanh tile by
// tile) and for shapes finished by a pass after the product, with or without a sum, packed or with wider
// columns.
TEST(ProductsFinish, EqualsTheProductThenTheActivationThenTheSum)
{
    using neural::products::Finish;
    using neural::products::Finishing;
    struct Case
    {
        int rows;
        std::vector<int> term_cols;
        int frames;
        long out_stride;
        long sum_stride;
    };
    const std::vector<Case> cases = {
        {16, {16, 1}, 31, 16, 16}, {8, {8, 1}, 29, 8, 8},     {16, {16, 1}, 13, 16, 19},
        {16, {16, 1}, 7, 18, 16},  {24, {24, 1}, 17, 24, 24}, {5, {5, 1}, 11, 7, 6},
    };
    constexpr float kGuard = 1234.5f;
    for(const Case& c : cases)
    {
        std::vector<PackedMatrix> packed;
        std::vector<std::vector<float>> inputs;
        std::vector<Term> terms;
        packed.reserve(c.term_cols.size());
        for(std::size_t k = 0; k < c.term_cols.size(); ++k)
        {
            // Large enough values that the activations take both of their ranges.
            packed.emplace_back(random_matrix(c.rows, c.term_cols[k], 90 + k) * 2.0f);
            inputs.push_back(test_support::portable_weights(
                static_cast<std::size_t>(c.term_cols[k] * c.frames), 95 + k, 1.0));
        }
        for(std::size_t k = 0; k < packed.size(); ++k)
            terms.push_back({&packed[k], inputs[k].data(), c.term_cols[k]});
        const PackedMatrix bias(Eigen::VectorXf(random_matrix(c.rows, 1, 99)));
        const auto sum_start =
            test_support::portable_weights(static_cast<std::size_t>(c.sum_stride * c.frames), 98, 1.0);

        for(const Isa isa : {Isa::Portable, Isa::Avx2Fma})
        {
            if(!neural::products::isa_supported(isa))
                continue;
            const auto& activations = neural::activations::kernels::kernels(
                isa == Isa::Avx2Fma ? neural::activations::kernels::Isa::Avx2Fma
                                    : neural::activations::kernels::Isa::Portable);
            for(const bool with_sum : {false, true})
            {
                const std::string where = std::string(neural::products::isa_name(isa)) + ", rows " +
                                          std::to_string(c.rows) + (with_sum ? ", with sum" : "");
                Product p;
                p.rows = c.rows;
                p.frames = c.frames;
                p.terms = terms.data();
                p.num_terms = static_cast<int>(terms.size());
                p.bias = &bias;
                p.output_stride = c.out_stride;

                std::vector<float> expected(static_cast<std::size_t>(c.out_stride * c.frames), kGuard);
                std::vector<float> expected_sum = sum_start;
                p.output = expected.data();
                neural::products::multiply(p, isa);
                for(int t = 0; t < c.frames; ++t)
                {
                    float* column = expected.data() + t * c.out_stride;
                    activations.fast_tanh(column, c.rows);
                    if(with_sum)
                        for(int r = 0; r < c.rows; ++r)
                            expected_sum[static_cast<std::size_t>(t * c.sum_stride + r)] += column[r];
                }

                std::vector<float> out(expected.size(), kGuard);
                std::vector<float> sum = sum_start;
                p.output = out.data();
                p.finishing = Finishing{Finish::FastTanh, with_sum ? sum.data() : nullptr, c.sum_stride};
                neural::products::multiply(p, isa);
                ASSERT_EQ(out, expected) << where;
                ASSERT_EQ(sum, expected_sum) << where;
            }
        }
    }
}

// The FIR gives the same bits in every instruction set and whatever the block split, at lengths around
// each step of its order (below four taps, whole fours, whole eights, the rest). On x86 builds without AVX,
// where Eigen's vector dot product runs on 4-lane SSE packets, those bits are also that dot product plus the
// bias: the order the direct Linear model was first written with.
TEST(ProductsFir, EveryInstructionSetSumsInTheOrderOfAFourLaneDot)
{
    for(const int taps : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 20, 48, 51})
    {
        constexpr int kFrames = 21;
        const auto reversed = test_support::portable_weights(static_cast<std::size_t>(taps), 90, 0.3);
        auto x = test_support::portable_weights(static_cast<std::size_t>(taps + kFrames), 91, 1.0);
        for(std::size_t i = 0; i < x.size(); i += 4)
            x[i] *= 1e3f;
        std::vector<float> portable(kFrames);
        neural::products::detail::fir_portable(reversed.data(), taps, x.data(), 0.25f, portable.data(),
                                               kFrames);
        if(neural::products::isa_supported(Isa::Avx2Fma))
        {
            std::vector<float> avx2(kFrames);
            neural::products::detail::fir_avx2(reversed.data(), taps, x.data(), 0.25f, avx2.data(), kFrames);
            EXPECT_EQ(avx2, portable) << taps << " taps";
        }
#if(defined(__x86_64__) || defined(_M_X64)) && defined(EIGEN_VECTORIZE_SSE2) && !defined(EIGEN_VECTORIZE_AVX)
        const Eigen::Map<const Eigen::VectorXf> h(reversed.data(), taps);
        for(int t = 0; t < kFrames; ++t)
            ASSERT_EQ(portable[static_cast<std::size_t>(t)],
                      h.dot(Eigen::Map<const Eigen::VectorXf>(x.data() + t, taps)) + 0.25f)
                << taps << " taps, frame " << t;
#endif
    }
}

} // namespace

namespace
{

// A term over some of a packed convolution's taps (its columns from `first_col` on) gives the same bits as
// those taps packed on their own, in every kernel, for row counts with one, several and partial row blocks.
TEST(ProductsTaps, SomeOfThePackedTapsEqualThoseTapsPackedAlone)
{
    for(const int rows : {3, 8, 16, 20})
        for(const auto& [first, count] : {std::pair{0, 2}, std::pair{2, 3}, std::pair{4, 1}})
        {
            constexpr int kTaps = 5, kWidth = 8, kFrames = 27;
            const long step = 3 * kWidth;
            std::vector<Eigen::MatrixXf> taps;
            for(int k = 0; k < kTaps; ++k)
                taps.push_back(random_matrix(rows, kWidth, 100 + k));
            PackedMatrix all, some;
            all.assign(taps);
            some.assign(std::vector<Eigen::MatrixXf>(taps.begin() + first, taps.begin() + first + count));
            const auto input = test_support::portable_weights(
                static_cast<std::size_t>(kWidth * kFrames + step * count), 110, 1.0);
            for(const Isa isa : {Isa::Portable, Isa::Avx2Fma})
            {
                if(!neural::products::isa_supported(isa))
                    continue;
                std::vector<float> part(static_cast<std::size_t>(rows * kFrames)), alone(part.size());
                const Term of_all{&all, input.data(), kWidth, count, step, first * kWidth, count * kWidth};
                const Term of_some{&some, input.data(), kWidth, count, step};
                Product p;
                p.rows = rows;
                p.frames = kFrames;
                p.output_stride = rows;
                p.num_terms = 1;
                p.terms = &of_all;
                p.output = part.data();
                neural::products::multiply(p, isa);
                p.terms = &of_some;
                p.output = alone.data();
                neural::products::multiply(p, isa);
                EXPECT_EQ(part, alone) << neural::products::isa_name(isa) << ", rows " << rows << ", taps "
                                       << first << " to " << first + count - 1;
            }
        }
}

// A dot product per frame over a moving window: near the double-precision sum, and each frame's bits the same
// whether it is computed with seven others (the vector path) or alone (the remainder path).
TEST(ProductsFrameDots, MatchTheDoubleSumAndGiveEachFrameTheSameBitsInAnyBatch)
{
    using Dots = void (*)(const float*, int, const float*, long, float*, int);
    std::vector<std::pair<const char*, Dots>> kernels = {
        {"portable", neural::products::detail::frame_dots_portable}};
    if(neural::products::isa_supported(Isa::Avx2Fma))
        kernels.emplace_back("avx2+fma", neural::products::detail::frame_dots_avx2);
    for(const auto& [name, dots] : kernels)
        for(const int n : {8, 48, 128})
            for(const long stride : {3L, 8L, 9L})
            {
                constexpr int kFrames = 19; // two batches of eight and three alone
                const auto w = test_support::portable_weights(static_cast<std::size_t>(n), 90, 1.0);
                const auto x =
                    test_support::portable_weights(static_cast<std::size_t>(kFrames * stride + n), 91, 1.0);
                std::vector<float> all(kFrames);
                dots(w.data(), n, x.data(), stride, all.data(), kFrames);
                for(int t = 0; t < kFrames; ++t)
                {
                    double expected = 0.0;
                    for(int i = 0; i < n; ++i)
                        expected += static_cast<double>(w[static_cast<std::size_t>(i)]) *
                                    x[static_cast<std::size_t>(t * stride + i)];
                    ASSERT_NEAR(all[static_cast<std::size_t>(t)], expected, 1e-6 * n)
                        << name << ", n " << n << ", stride " << stride << ", frame " << t;
                    float alone = 0.0f;
                    dots(w.data(), n, x.data() + t * stride, stride, &alone, 1);
                    ASSERT_EQ(alone, all[static_cast<std::size_t>(t)])
                        << name << ", n " << n << ", stride " << stride << ", frame " << t;
                }
            }
}

} // namespace
