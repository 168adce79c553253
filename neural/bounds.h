#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/engine_limits.h"

/// Checks of document values against their accepted ranges and the engine's limits (neural/engine_limits.h),
/// with messages that name the value, where it sits and what is accepted, e.g.
///   submodels[1].model: Layer array 0: "dilations"[2] (-1) must be between 1 and 1048576 (the
///   receptive-field limit)
/// The leading part names the nested documents that lead to the one being loaded; it is empty at top level.
namespace neural
{

/// An accepted range of integers; `limit` names the engine limit behind `max`, or is null.
struct Range
{
    std::int64_t min;
    std::int64_t max;
    const char* limit;
};

namespace ranges
{
inline constexpr std::int64_t kNoMinimum = std::numeric_limits<std::int64_t>::min();
inline constexpr Range kChannels{1, limits::kMaxChannels, "channel"};
/// A model's input or output count: the model base refuses counts below 1 with its own message.
inline constexpr Range kModelChannels{kNoMinimum, limits::kMaxChannels, "channel"};
inline constexpr Range kGroups{1, limits::kMaxChannels, "channel"};
inline constexpr Range kKernelSize{1, limits::kMaxKernelSize, "kernel-size"};
inline constexpr Range kDilation{1, limits::kMaxReceptiveField, "receptive-field"};
inline constexpr Range kLayers{kNoMinimum, limits::kMaxLayers, "layer"};
} // namespace ranges

/// `"key"`, the way messages name a key.
std::string quoted(const std::string& key);
/// `"key"[index]`.
std::string quoted(const std::string& key, std::size_t index);
/// `"object"."key"`.
std::string quoted_member(const std::string& object, const std::string& key);

/// The int a JSON number or boolean converts to, as the JSON library converts it (a fraction truncated toward
/// zero, a boolean as 0 or 1), or empty for a number outside the int range; any other type fails with the
/// JSON library's type error.
std::optional<int> json_int_value(const nlohmann::json& value);
/// The same, refusing a number outside the int range naming `what` (e.g. `Layer array 0: "channels"`).
int json_to_int(const nlohmann::json& value, const std::string& what);
/// `object`'s `key` converted as above, or `fallback` when the key is absent; `where` precedes the key.
int json_to_int_or(const nlohmann::json& object, const char* key, int fallback, const std::string& where);
/// An array of ints converted element by element; a value that is not an array fails with the JSON library's
/// type error.
std::vector<int> json_to_int_list(const nlohmann::json& value, const std::string& where, const char* key);

/// Refuses `value` outside `range`, naming it `what`.
void check_range(std::int64_t value, const Range& range, const std::string& what);
/// Refuses a derived total above `max`: `<what> (<value> <unit>) exceeds the <limit> limit (<max> <unit>)`.
void check_total(std::int64_t value, std::int64_t max, const std::string& what, const char* limit,
                 const char* unit);
/// Refuses a document sample rate above the sample-rate limit.
void check_sample_rate(double sample_rate);
/// Refuses a prewarm longer than the prewarm limit at `sample_rate`.
void check_prewarm(std::int64_t samples, double sample_rate);
/// Refuses a prewarm of `samples` that costs more than the prewarm-work limit at `operations_per_sample`.
void check_prewarm_work(std::int64_t samples, std::int64_t operations_per_sample);
/// The same against another limit on prewarm work, `limit` operations, named `limit_name` in the message;
/// `what` is the message's prefix after the document's location.
void check_prewarm_work(std::int64_t samples, std::int64_t operations_per_sample, std::int64_t limit,
                        const std::string& what, const std::string& limit_name);
/// Refuses a model that would hold `bytes` (neural/model_cost.h) beside what the models built so far in the
/// same load hold (the earlier submodels of a container, a WaveNet's condition model); `what` names the model
/// ("ConvNet: "). Called before the model is sized.
void check_memory(std::int64_t bytes, const std::string& what);
/// The same beside `held` bytes.
void check_memory_beside(std::int64_t held, std::int64_t bytes, const std::string& what);
/// Refuses a model whose sample costs more than the work-per-sample limit.
void check_operations_per_sample(std::int64_t operations, const std::string& what);

/// The nested documents leading to the one being loaded on this thread, as a message prefix
/// ("submodels[1].model > condition_dsp: "), or empty at top level.
std::string document_location();

/// Marks the document nested at `key` of the one being loaded as the one being loaded on this thread, for the
/// messages and for the nesting limit, which it enforces.
/// Trap: it must live exactly as long as the nested load; guards nest in reverse order.
class ScopedNestedDocument
{
public:
    explicit ScopedNestedDocument(std::string key);
    ~ScopedNestedDocument();

    ScopedNestedDocument(const ScopedNestedDocument&) = delete;
    ScopedNestedDocument& operator=(const ScopedNestedDocument&) = delete;
};

/// The scope of one model document's load, configuration reading included: the models built in the same
/// load before this one, and the models already built inside it (a condition model), are what check_memory
/// adds to a model's own bytes. A model loaded inside another adds its bytes for the models built after it
/// once `built` has been called.
/// Trap: it must live exactly as long as the document's load; scopes nest in reverse order.
class ScopedModelMemory
{
public:
    ScopedModelMemory();
    ~ScopedModelMemory();

    ScopedModelMemory(const ScopedModelMemory&) = delete;
    ScopedModelMemory& operator=(const ScopedModelMemory&) = delete;

    /// Bytes held by the models the load built before this document's (not inside it), in the innermost
    /// scope on this thread; 0 outside a load.
    static std::int64_t held_before_innermost();
    /// Records what the model built in this scope holds, itself and the models inside it.
    void built(std::int64_t bytes) { _built = bytes; }

private:
    bool _outermost;
    std::int64_t _before;
    std::int64_t _enclosing_before;
    std::int64_t _built = 0;
};

} // namespace neural
