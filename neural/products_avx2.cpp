// The AVX2+FMA product kernels: a tile of RB row blocks (8 rows each, one vector per frame) by F frames keeps
// RB x F accumulators in registers; per input column it loads RB weight vectors and broadcasts one input
// value per frame. Compiled for AVX2+FMA through target attributes and only called where the processor has
// both (see isa_supported).

#include "neural/products.h"

#include "neural/fast_tanh_vector.h"

#include <utility>

#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define PRODUCTS_X86 1
#include <immintrin.h>
#else
#define PRODUCTS_X86 0
#endif

namespace neural::products::detail
{

#if PRODUCTS_X86

bool cpu_has_avx2_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace
{

#define PRODUCTS_TARGET __attribute__((target("avx2,fma")))

// Lanes below `valid` set.
PRODUCTS_TARGET inline __m256i row_mask(int valid)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(valid), lanes);
}

// A term resolved for one row group, once before its tiles: where its weights and input start, its
// per-tap width, and which unrolled column loop it takes (kind: the width's case, plus kStrided when the
// input's frame stride is not the width; kAnyWidth for the rest).
constexpr int kStrided = 16;
constexpr int kAnyWidth = 64;

struct TermPlan
{
    const float* weights;
    const float* input;
    long stride;
    long width;
    long block_step; // columns of the packed matrix: from one row block to the next
    long tap_step;
    int taps;
    int kind;
};

inline TermPlan plan_term(const Term& term, int block0)
{
    const long cols = term.weights->cols();
    const long term_cols = term.cols > 0 ? term.cols : cols;
    const long width = term.taps == 1 ? term_cols : term_cols / term.taps;
    int kind = kAnyWidth;
    if(width == 1 || width == 2 || width == 3 || width == 4 || width == 8 || width == 16)
        kind = static_cast<int>(width) + (term.input_stride == width ? 0 : kStrided);
    return {term.weights->data() + (static_cast<long>(block0) * cols + term.first_col) * kRowBlock,
            term.input,
            term.input_stride,
            width,
            cols,
            term.tap_step,
            term.taps,
            kind};
}

/// Terms planned once per row group; products with more terms than this plan each term per tile.
constexpr int kMaxPlans = 8;

// Accumulator i of a tile is row block i % RB of frame i / RB. Every loop over them is a fold expression, so
// that each index is a constant from the start and the compiler keeps all of them in registers (with loops,
// it keeps the array in memory too and stores it back after every step: __m256 may alias any float).
template <int RB, int F, bool Partial> struct Tile
{
    /// Only the last row block of a tile can be partial; the others load and store whole vectors.
    static constexpr bool full(std::size_t r) { return !Partial || r + 1 < RB; }

    static constexpr int kCount = RB * F;
    using Indices = std::make_index_sequence<kCount>;

    template <std::size_t... I>
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void clear(__m256 (&acc)[kCount],
                                                                            std::index_sequence<I...>)
    {
        ((acc[I] = _mm256_setzero_ps()), ...);
    }

    template <std::size_t... I>
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void
    add_bias(__m256 (&acc)[kCount], const __m256 (&bias)[RB], std::index_sequence<I...>)
    {
        ((acc[I] = _mm256_add_ps(acc[I], bias[I % RB])), ...);
    }

    /// Where accumulator i goes in a tile's init or output columns: `base` is the tile's first frame,
    /// `stride` the frame stride (a constant where the caller knows it, so that every offset is an
    /// immediate).
    template <typename Ptr>
    static inline __attribute__((always_inline)) Ptr at(Ptr base, long stride, std::size_t i)
    {
        return base + static_cast<long>(i / RB) * stride + static_cast<long>(i % RB) * kRowBlock;
    }

    template <std::size_t... I>
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void
    add_init(__m256 (&acc)[kCount], const float* init, long stride, const __m256i (&mask)[RB],
             std::index_sequence<I...>)
    {
        ((acc[I] = _mm256_add_ps(full(I % RB) ? _mm256_loadu_ps(at(init, stride, I))
                                              : _mm256_maskload_ps(at(init, stride, I), mask[I % RB]),
                                 acc[I])),
         ...);
    }

    template <std::size_t... I>
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void
    step(__m256 (&acc)[kCount], const __m256 (&w)[RB], const float* x, long stride, std::index_sequence<I...>)
    {
        ((acc[I] = _mm256_fmadd_ps(w[I % RB], _mm256_broadcast_ss(x + static_cast<long>(I / RB) * stride),
                                   acc[I])),
         ...);
    }

    /// Column j of one tap: its RB weight vectors times the tile's inputs of that column.
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void
    add_column(__m256 (&acc)[kCount], const TermPlan& plan, const float* wt, const float* xt, long j,
               long stride)
    {
        __m256 wv[RB];
        for(int r = 0; r < RB; ++r)
            wv[r] = _mm256_loadu_ps(wt + (r * plan.block_step + j) * kRowBlock);
        step(acc, wv, xt + j, stride, Indices{});
    }

    /// Adds one term: per tap, its `width` columns (W = 0: any width, from the plan). With a frame stride S
    /// known here (S = 0: from the plan), every input of the tile is a constant offset from one pointer,
    /// which saves the address arithmetic between the loads. Unrolled by two (half the loop's counting per
    /// FMA) only in the whole tiles of a square layer's products, the hot loops of a network: elsewhere it
    /// would mostly add code.
    template <int W, int S = 0, bool Unroll = false>
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void add_term(__m256 (&acc)[kCount],
                                                                               const TermPlan& plan, long t0)
    {
        const long width = W > 0 ? W : plan.width;
        const long stride = S > 0 ? S : plan.stride;
        const float* x = plan.input + t0 * stride;
        for(int tap = 0; tap < plan.taps; ++tap)
        {
            const float* wt = plan.weights + tap * width * kRowBlock;
            const float* xt = x + tap * plan.tap_step;
            if constexpr(Unroll)
            {
#pragma GCC unroll 2
                for(long j = 0; j < width; ++j)
                    add_column(acc, plan, wt, xt, j, stride);
            }
            else
                for(long j = 0; j < width; ++j)
                    add_column(acc, plan, wt, xt, j, stride);
        }
    }

    PRODUCTS_TARGET static inline __attribute__((always_inline)) void
    put(float* dst, const __m256i (&mask)[RB], std::size_t i, __m256 v)
    {
        if(full(i % RB))
            _mm256_storeu_ps(dst, v);
        else
            _mm256_maskstore_ps(dst, mask[i % RB], v);
    }

    template <std::size_t... I>
    PRODUCTS_TARGET static inline __attribute__((always_inline)) void
    store(const __m256 (&acc)[kCount], float* out, long stride, const __m256i (&mask)[RB],
          std::index_sequence<I...>)
    {
        (put(at(out, stride, I), mask, I, acc[I]), ...);
    }
};

/// A product's finishing over `frames` columns it has just stored (whole row blocks, `vectors` a column),
/// while they are still in the first-level cache. One loop, so that the activation is compiled once per tile
/// shape rather than once per accumulator.
PRODUCTS_TARGET inline __attribute__((always_inline)) void
finish_columns(float* out, long stride, float* sum, long sum_stride, int vectors, int frames)
{
    for(int t = 0; t < frames; ++t)
        for(int v = 0; v < vectors; ++v)
        {
            float* at = out + t * stride + v * kRowBlock;
            const __m256 y = activations::vectors::fast_tanh8(_mm256_loadu_ps(at));
            _mm256_storeu_ps(at, y);
            if(sum != nullptr)
            {
                float* s = sum + t * sum_stride + v * kRowBlock;
                _mm256_storeu_ps(s, _mm256_add_ps(_mm256_loadu_ps(s), y));
            }
        }
}

/// What every tile of a row group shares: the row masks and the bias (or zero) per row block.
template <int RB> struct RowGroupStart
{
    __m256i mask[RB];
    __m256 bias[RB];

    PRODUCTS_TARGET RowGroupStart(const Product& p, int block0)
    {
        for(int r = 0; r < RB; ++r)
        {
            mask[r] = row_mask(p.rows - (block0 + r) * kRowBlock);
            bias[r] = p.bias != nullptr ? _mm256_loadu_ps(p.bias->data() + (block0 + r) * kRowBlock)
                                        : _mm256_setzero_ps();
        }
    }
};

template <int RB, int F, bool Partial>
PRODUCTS_TARGET inline __attribute__((always_inline)) void add_plan(__m256 (&acc)[RB * F],
                                                                    const TermPlan& plan, long t0)
{
    using T = Tile<RB, F, Partial>;
    switch(plan.kind)
    {
    case 1:
        T::template add_term<1, 1>(acc, plan, t0);
        break;
    case 2:
        T::template add_term<2, 2>(acc, plan, t0);
        break;
    case 3:
        T::template add_term<3, 3>(acc, plan, t0);
        break;
    case 4:
        T::template add_term<4, 4>(acc, plan, t0);
        break;
    case 8:
        T::template add_term<8, 8>(acc, plan, t0);
        break;
    case 16:
        T::template add_term<16, 16>(acc, plan, t0);
        break;
    case kStrided + 1:
        T::template add_term<1>(acc, plan, t0);
        break;
    case kStrided + 2:
        T::template add_term<2>(acc, plan, t0);
        break;
    case kStrided + 3:
        T::template add_term<3>(acc, plan, t0);
        break;
    case kStrided + 4:
        T::template add_term<4>(acc, plan, t0);
        break;
    case kStrided + 8:
        T::template add_term<8>(acc, plan, t0);
        break;
    case kStrided + 16:
        T::template add_term<16>(acc, plan, t0);
        break;
    default:
        T::template add_term<0>(acc, plan, t0);
        break;
    }
}

/// One tile. `plans` holds the product's terms planned for this row group, or is null when there are more
/// than kMaxPlans of them. With K0 > 0 the product is known to have one term of kind K0 (and with K1 > 0 a
/// second of kind K1), so the column loops inline without a dispatch per tile. FN is the product's finishing
/// where the tile applies it (None: a pass after the product applies it, if any).
template <int RB, int F, bool Partial, int OS = 0, int K0 = 0, int K1 = 0, Finish FN = Finish::None,
          bool Unroll = false>
PRODUCTS_TARGET inline __attribute__((always_inline)) void
tile_body(const Product& p, int block0, long t0, const RowGroupStart<RB>& group, const TermPlan* plans)
{
    const long out_stride = OS > 0 ? OS : p.output_stride;
    const long init_stride = OS > 0 ? OS : p.init_stride;
    const long sum_stride = OS > 0 ? OS : p.finishing.sum_stride;
    using T = Tile<RB, F, Partial>;
    __m256 acc[T::kCount];
    const auto& mask = group.mask;
    T::clear(acc, typename T::Indices{});
    if constexpr(K0 > 0)
    {
        T::template add_term<K0, K0, Unroll>(acc, plans[0], t0);
        if constexpr(K1 > 0)
            T::template add_term<K1, K1, Unroll>(acc, plans[1], t0);
    }
    else if(plans != nullptr)
        for(int k = 0; k < p.num_terms; ++k)
            add_plan<RB, F, Partial>(acc, plans[k], t0);
    else
        for(int k = 0; k < p.num_terms; ++k)
            add_plan<RB, F, Partial>(acc, plan_term(p.terms[k], block0), t0);
    if(p.bias != nullptr)
        T::add_bias(acc, group.bias, typename T::Indices{});
    if(p.init != nullptr)
        T::add_init(acc, p.init + t0 * init_stride + block0 * kRowBlock, init_stride, mask,
                    typename T::Indices{});
    T::store(acc, p.output + t0 * out_stride + block0 * kRowBlock, out_stride, mask, typename T::Indices{});
    if constexpr(FN != Finish::None)
    {
        static_assert(!Partial, "the finishing takes whole row blocks");
        float* sum = p.finishing.sum;
        finish_columns(p.output + t0 * out_stride + block0 * kRowBlock, out_stride,
                       sum != nullptr ? sum + t0 * sum_stride + block0 * kRowBlock : nullptr, sum_stride, RB,
                       F);
    }
}

template <int RB, int F, bool Partial, int OS, int K0, int K1, Finish FN>
PRODUCTS_TARGET void tile(const Product& p, int block0, long t0, const RowGroupStart<RB>& group,
                          const TermPlan* plans)
{
    tile_body<RB, F, Partial, OS, K0, K1, FN>(p, block0, t0, group, plans);
}

// The last n < F frames, as one narrower tile.
template <int RB, int F, bool Partial, int OS = 0, int K0 = 0, int K1 = 0, Finish FN = Finish::None>
PRODUCTS_TARGET void tail(const Product& p, int block0, long t0, int n, const RowGroupStart<RB>& group,
                          const TermPlan* plans)
{
    if constexpr(F > 1)
    {
        if(n == F - 1)
            tile<RB, F - 1, Partial, OS, K0, K1, FN>(p, block0, t0, group, plans);
        else
            tail<RB, F - 1, Partial, OS, K0, K1, FN>(p, block0, t0, n, group, plans);
    }
}

// The whole tiles inline in one loop, from a local copy of the product and its planned terms: the compiler
// then knows that the stores through the output leave them alone and keeps them in registers.
template <int RB, int F, bool Partial, int OS, int K0 = 0, int K1 = 0, Finish FN = Finish::None>
PRODUCTS_TARGET void frames(const Product& product, int block0)
{
    const Product p = product;
    const RowGroupStart<RB> group(p, block0);
    TermPlan planned[kMaxPlans];
    const TermPlan* plans = nullptr;
    if(p.num_terms <= kMaxPlans)
    {
        for(int k = 0; k < p.num_terms; ++k)
            planned[k] = plan_term(p.terms[k], block0);
        plans = planned;
    }
    long t = 0;
    for(; t + F <= p.frames; t += F)
        tile_body<RB, F, Partial, OS, K0, K1, FN, true>(p, block0, t, group, plans);
    // The narrower tiles keep the product's known terms and strides: a square layer's last frames of a block
    // (every block of 64 frames ends in a tile of 4) run as fast as its whole tiles. The finishing needs
    // them too, or every kind of term would be compiled once more for each activation.
    if(t < p.frames)
    {
        if constexpr(K0 > 0 || FN != Finish::None)
            tail<RB, F, Partial, OS, K0, K1, FN>(p, block0, t, static_cast<int>(p.frames - t), group, plans);
        else
            tail<RB, F, Partial>(p, block0, t, static_cast<int>(p.frames - t), group, plans);
    }
}

// A square layer's convolution beside a one-channel mixin, with the layer's fast tanh (and its head sum)
// applied to each tile as soon as it is stored, while its columns are still in the first-level cache.
template <int RB, int F> PRODUCTS_TARGET bool conv_with_mixin(const Product& p, int block0)
{
    constexpr int kPacked = RB * kRowBlock;
    const Finishing& f = p.finishing;
    if(f.kind == Finish::FastTanh && (f.sum == nullptr || f.sum_stride == kPacked))
    {
        frames<RB, F, false, kPacked, kPacked, 1, Finish::FastTanh>(p, block0);
        return true;
    }
    frames<RB, F, false, kPacked, kPacked, 1>(p, block0);
    return f.kind == Finish::None;
}

// A narrow layer's products, all its rows in one partial block, with its columns packed (as many floats apart
// as it has rows): its 1x1, or its convolution beside a one-channel mixin, with every stride and term width
// known at compile time. Says whether it took the product.
template <int F, int R> PRODUCTS_TARGET bool narrow_layer(const Product& p)
{
    if(p.rows != R || p.output_stride != R || (p.init != nullptr && p.init_stride != R) ||
       p.finishing.kind != Finish::None)
        return false;
    const int k0 = p.num_terms >= 1 ? plan_term(p.terms[0], 0).kind : 0;
    const int k1 = p.num_terms >= 2 ? plan_term(p.terms[1], 0).kind : 0;
    if(p.num_terms == 2 && k0 == R && k1 == 1)
        frames<1, F, true, R, R, 1>(p, 0);
    else if(p.num_terms == 1 && k0 == R)
        frames<1, F, true, R, R>(p, 0);
    else
        return false;
    return true;
}

// Whole tiles take the common case, output and init columns exactly one tile's rows apart, with every
// offset known at compile time; the rest use the product's strides. Says whether it applied the product's
// finishing.
template <int RB, int F> PRODUCTS_TARGET bool row_group(const Product& p, int block0)
{
    constexpr int kPacked = RB * kRowBlock;
    // The rechannels around square layers: eight rows from sixteen (between two arrays, and a head) and
    // sixteen from one channel (a first array's from a mono input).
    constexpr int kRechannelFrom = RB == 1 ? 2 * kPacked : 1;
    const bool packed =
        p.rows == kPacked && p.output_stride == kPacked && (p.init == nullptr || p.init_stride == kPacked);
    if((block0 + RB) * kRowBlock > p.rows)
    {
        // Three rows: the layers of the three-channel A2 models when they run as a general network.
        if constexpr(RB == 1)
            if(block0 == 0 && narrow_layer<F, 3>(p))
                return false;
        frames<RB, F, true, 0>(p, block0);
    }
    else if(packed)
    {
        // A square layer's products: its 1x1 (one term as wide as the output), or its convolution with an
        // input mixin of one channel beside it.
        const int k0 = p.num_terms >= 1 ? plan_term(p.terms[0], block0).kind : 0;
        const int k1 = p.num_terms >= 2 ? plan_term(p.terms[1], block0).kind : 0;
        if(p.num_terms == 2 && k0 == kPacked && k1 == 1)
            return conv_with_mixin<RB, F>(p, block0);
        if(p.num_terms == 1 && k0 == kPacked)
            frames<RB, F, false, kPacked, kPacked>(p, block0);
        else if(p.num_terms == 1 && k0 == kRechannelFrom)
            frames<RB, F, false, kPacked, kRechannelFrom>(p, block0);
        else
            frames<RB, F, false, kPacked>(p, block0);
    }
    else
        frames<RB, F, false, 0>(p, block0);
    return false;
}

} // namespace

void multiply_avx2(const Product& p)
{
    const int blocks = (p.rows + kRowBlock - 1) / kRowBlock;
    bool finished = true;
    int b = 0;
    for(; b + 2 <= blocks; b += 2)
        finished = row_group<2, 6>(p, b) && finished;
    if(b < blocks)
        finished = row_group<1, 12>(p, b) && finished;
    if(p.finishing.kind != Finish::None && !finished)
        finish_pass(p, true);
}

PRODUCTS_TARGET void accumulate_avx2(float* out, const float* in, long n)
{
    long i = 0;
    for(; i + 16 <= n; i += 16)
    {
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_loadu_ps(in + i)));
        _mm256_storeu_ps(out + i + 8,
                         _mm256_add_ps(_mm256_loadu_ps(out + i + 8), _mm256_loadu_ps(in + i + 8)));
    }
    for(; i < n; ++i)
        out[i] += in[i];
}

// Eight frames at a time, one vector of partial sums each; their lanes added pairwise as the horizontal adds
// pair them, the eight frames' sums ending in the lanes of one vector.
PRODUCTS_TARGET void frame_dots_avx2(const float* w, int n, const float* x, long stride, float* out,
                                     int frames)
{
    int t = 0;
    for(; t + 8 <= frames; t += 8)
    {
        const float* xt = x + t * stride;
        __m256 acc[8];
        for(int f = 0; f < 8; ++f)
            acc[f] = _mm256_setzero_ps();
        for(int i = 0; i < n; i += 8)
        {
            const __m256 wv = _mm256_loadu_ps(w + i);
            for(int f = 0; f < 8; ++f)
                acc[f] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(xt + f * stride + i), acc[f]);
        }
        const __m256 q0 = _mm256_hadd_ps(_mm256_hadd_ps(acc[0], acc[1]), _mm256_hadd_ps(acc[2], acc[3]));
        const __m256 q1 = _mm256_hadd_ps(_mm256_hadd_ps(acc[4], acc[5]), _mm256_hadd_ps(acc[6], acc[7]));
        _mm256_storeu_ps(out + t, _mm256_add_ps(_mm256_permute2f128_ps(q0, q1, 0x20),
                                                _mm256_permute2f128_ps(q0, q1, 0x31)));
    }
    for(; t < frames; ++t)
    {
        const float* xt = x + t * stride;
        __m256 acc = _mm256_setzero_ps();
        for(int i = 0; i < n; i += 8)
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(xt + i), acc);
        alignas(32) float lane[8];
        _mm256_store_ps(lane, acc);
        out[t] = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
}

// Frames as lanes, eight at a time, each lane in fir_frame's order: eight accumulators (the two sets of four
// partial sums), multiplies and adds unfused. The frames after the last whole eight go through fir_frame.
PRODUCTS_TARGET inline __attribute__((always_inline)) __m256 fir_product(const float* h, const float* x,
                                                                         int j)
{
    return _mm256_mul_ps(_mm256_broadcast_ss(h + j), _mm256_loadu_ps(x + j));
}

PRODUCTS_TARGET void fir_avx2(const float* h, int taps, const float* x, float bias, float* out, int frames)
{
    const int fours = taps / 4 * 4;
    const int eights = taps / 8 * 8;
    int t = 0;
    if(fours > 0)
        for(; t + 8 <= frames; t += 8)
        {
            const float* xt = x + t;
            __m256 r0[4], r1[4];
            for(int l = 0; l < 4; ++l)
                r0[l] = fir_product(h, xt, l);
            if(fours > 4)
            {
                for(int l = 0; l < 4; ++l)
                    r1[l] = fir_product(h, xt, 4 + l);
                for(int j = 8; j < eights; j += 8)
                    for(int l = 0; l < 4; ++l)
                    {
                        r0[l] = _mm256_add_ps(r0[l], fir_product(h, xt, j + l));
                        r1[l] = _mm256_add_ps(r1[l], fir_product(h, xt, j + 4 + l));
                    }
                for(int l = 0; l < 4; ++l)
                    r0[l] = _mm256_add_ps(r0[l], r1[l]);
                if(fours > eights)
                    for(int l = 0; l < 4; ++l)
                        r0[l] = _mm256_add_ps(r0[l], fir_product(h, xt, eights + l));
            }
            __m256 sum = _mm256_add_ps(_mm256_add_ps(r0[0], r0[2]), _mm256_add_ps(r0[1], r0[3]));
            for(int j = fours; j < taps; ++j)
                sum = _mm256_add_ps(sum, fir_product(h, xt, j));
            _mm256_storeu_ps(out + t, _mm256_add_ps(sum, _mm256_set1_ps(bias)));
        }
    for(; t < frames; ++t)
        out[t] = fir_frame(h, taps, x + t, bias);
}

#else

bool cpu_has_avx2_fma()
{
    return false;
}

void multiply_avx2(const Product& p)
{
    multiply_portable(p);
}

void accumulate_avx2(float* out, const float* in, long n)
{
    accumulate_portable(out, in, n);
}

void frame_dots_avx2(const float* w, int n, const float* x, long stride, float* out, int frames)
{
    frame_dots_portable(w, n, x, stride, out, frames);
}

void fir_avx2(const float* reversed, int taps, const float* x, float bias, float* out, int frames)
{
    fir_portable(reversed, taps, x, bias, out, frames);
}

#endif

} // namespace neural::products::detail
