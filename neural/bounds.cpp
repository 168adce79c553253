/*
 * Checks model documents against the engine limits while they load and words every refusal as a
 * std::runtime_error prefixed by the path of nested documents being read. JSON numbers become int
 * only when they fit, and range, total, sample-rate, prewarm and memory checks share one message
 * form. Two thread-local states feed them: a stack of document keys that ScopedNestedDocument
 * pushes and pops with a depth limit, and a running byte count that ScopedModelMemory carries
 * across one load so check_memory counts models built earlier in it. Both scopes restore saved
 * values on destruction, so they must end in reverse order of creation.
 */
#include "neural/bounds.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace neural
{

namespace
{

// Keys of the nested documents being loaded on this thread, outermost first.
thread_local std::vector<std::string> gNestedDocuments;
// While a model is built on this thread: the bytes held by the models the same load built before it.
thread_local bool gLoadActive = false;
thread_local std::int64_t gMemoryHeld = 0;
// gMemoryHeld when the innermost load scope began.
thread_local std::int64_t gMemoryHeldBefore = 0;

// With no minimum the text names only the maximum; the limit's name is appended when the range has
// one.
std::string accepted(const Range& range)
{
    std::string text = range.min == ranges::kNoMinimum ? "must be at most " + std::to_string(range.max)
                                                       : "must be between " + std::to_string(range.min) +
                                                             " and " + std::to_string(range.max);
    if(range.limit != nullptr)
        text += std::string(" (the ") + range.limit + " limit)";
    return text;
}

// Default stream formatting: six significant digits, so 48000 prints as 48000 and 0.1234567 as
// 0.123457.
std::string format_double(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

std::string quoted(const std::string& key, std::size_t index)
{
    return quoted(key) + "[" + std::to_string(index) + "]";
}

std::string quoted_member(const std::string& object, const std::string& key)
{
    return quoted(object) + "." + quoted(key);
}

// Unsigned values are tested first so large ones are never read as signed. Floats are truncated
// toward zero, 3.9 to 3 and -2.5 to -2. Anything else goes to the library's own conversion and its
// errors.
std::optional<int> json_int_value(const nlohmann::json& value)
{
    if(value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        if(number <= static_cast<std::uint64_t>(INT_MAX))
            return static_cast<int>(number);
        return std::nullopt;
    }
    if(value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        if(number >= INT_MIN && number <= INT_MAX)
            return static_cast<int>(number);
        return std::nullopt;
    }
    if(value.is_number_float())
    {
        // Compared before the conversion, which is undefined outside the range; NaN fails both tests.
        const double number = std::trunc(value.get<double>());
        if(number >= static_cast<double>(INT_MIN) && number <= static_cast<double>(INT_MAX))
            return static_cast<int>(number);
        return std::nullopt;
    }
    return value.get<int>();
}

// The message shows the value as the document wrote it, through dump().
int json_to_int(const nlohmann::json& value, const std::string& what)
{
    if(const std::optional<int> number = json_int_value(value))
        return *number;
    throw std::runtime_error(document_location() + what + " (" + value.dump() +
                             ") must be an integer between " + std::to_string(INT_MIN) + " and " +
                             std::to_string(INT_MAX));
}

// A missing key gives the fallback; a present one must fit an int, and its error names where plus
// the quoted key.
int json_to_int_or(const nlohmann::json& object, const char* key, int fallback, const std::string& where)
{
    if(!object.is_object())
        return object.value(key, fallback); // the JSON library's error for a defaulted lookup in a non-object
    const auto found = object.find(key);
    return found == object.end() ? fallback : json_to_int(*found, where + quoted(key));
}

// Each element's error names its index, as where then "key"[2] for the third.
std::vector<int> json_to_int_list(const nlohmann::json& value, const std::string& where, const char* key)
{
    if(!value.is_array())
        return value.get<std::vector<int>>(); // the JSON library's type error
    std::vector<int> result;
    result.reserve(value.size());
    for(std::size_t i = 0; i < value.size(); ++i)
        result.push_back(json_to_int(value[i], where + quoted(key, i)));
    return result;
}

// Both ends are inclusive.
void check_range(std::int64_t value, const Range& range, const std::string& what)
{
    if(value < range.min || value > range.max)
        throw std::runtime_error(document_location() + what + " (" + std::to_string(value) + ") " +
                                 accepted(range));
}

// A value equal to max passes. An empty unit, as for nesting depth, leaves the numbers without a
// suffix.
void check_total(std::int64_t value, std::int64_t max, const std::string& what, const char* limit,
                 const char* unit)
{
    if(value <= max)
        return;
    const std::string suffix = *unit != '\0' ? std::string(" ") + unit : std::string();
    throw std::runtime_error(document_location() + what + " (" + std::to_string(value) + suffix +
                             ") exceeds the " + limit + " limit (" + std::to_string(max) + suffix + ")");
}

void check_sample_rate(double sample_rate)
{
    if(sample_rate > limits::kMaxSampleRate)
        throw std::runtime_error(document_location() + quoted("sample_rate") + " (" +
                                 format_double(sample_rate) + ") must be at most " +
                                 format_double(limits::kMaxSampleRate) + " (the sample-rate limit)");
}

// Rates below the reference count as the reference rate, so a low rate never shrinks the number of
// samples allowed.
void check_prewarm(std::int64_t samples, double sample_rate)
{
    const double rate =
        sample_rate > limits::kPrewarmReferenceRate ? sample_rate : limits::kPrewarmReferenceRate;
    if(static_cast<double>(samples) <= limits::kMaxPrewarmSeconds * rate)
        return;
    throw std::runtime_error(document_location() + "prewarm (" + std::to_string(samples) + " samples, " +
                             format_double(static_cast<double>(samples) / rate) + " s at " +
                             format_double(rate) + " Hz) exceeds the prewarm limit (" +
                             format_double(limits::kMaxPrewarmSeconds) + " s)");
}

void check_prewarm_work(std::int64_t samples, std::int64_t operations_per_sample)
{
    check_prewarm_work(samples, operations_per_sample, limits::kMaxPrewarmOperations, "",
                       "prewarm-work limit");
}

// Zero or negative counts pass unchecked. The floored quotient keeps the test exact: with limit 10
// and 3 samples, 3 operations pass (9) and 4 fail (12). The product is printed as an integer only
// when it fits, else as a double.
void check_prewarm_work(std::int64_t samples, std::int64_t operations_per_sample, std::int64_t limit,
                        const std::string& what, const std::string& limit_name)
{
    if(samples <= 0 || operations_per_sample <= 0)
        return;
    // Compared by division: the product of two hostile values need not fit.
    if(operations_per_sample <= limit / samples)
        return;
    const bool fits = samples <= std::numeric_limits<std::int64_t>::max() / operations_per_sample;
    const std::string total = fits ? std::to_string(samples * operations_per_sample)
                                   : format_double(1.0 * samples * operations_per_sample);
    throw std::runtime_error(document_location() + what + "prewarm work (" + std::to_string(samples) +
                             " samples x " + std::to_string(operations_per_sample) +
                             " operations = " + total + " operations) exceeds the " + limit_name + " (" +
                             std::to_string(limit) + " operations)");
}

// Outside a load the bytes are checked alone.
void check_memory(std::int64_t bytes, const std::string& what)
{
    check_memory_beside(gLoadActive ? gMemoryHeld : 0, bytes, what);
}

// Nothing held gives the shorter message without the earlier models' bytes.
void check_memory_beside(std::int64_t held, std::int64_t bytes, const std::string& what)
{
    if(held == 0)
    {
        check_total(bytes, limits::kMaxMemoryBytes, what + "memory", "memory", "bytes");
        return;
    }
    check_total(held + bytes, limits::kMaxMemoryBytes,
                what + "memory with the " + std::to_string(held) + " bytes of the models loaded before it",
                "memory", "bytes");
}

void check_operations_per_sample(std::int64_t operations, const std::string& what)
{
    check_total(operations, limits::kMaxOperationsPerSample, what + "work per sample", "work-per-sample",
                "operations");
}

// Keys are joined outermost first, as "a > b: "; with no nested document the prefix is empty.
std::string document_location()
{
    std::string location;
    for(const std::string& key : gNestedDocuments)
        location += (location.empty() ? "" : " > ") + key;
    return location.empty() ? location : location + ": ";
}

// A constructor that throws runs no destructor, so the key pushed for a too-deep document is
// popped here to keep the stack balanced.
ScopedNestedDocument::ScopedNestedDocument(std::string key)
{
    gNestedDocuments.push_back(std::move(key));
    try
    {
        check_total(static_cast<std::int64_t>(gNestedDocuments.size()), limits::kMaxNestingDepth,
                    "nesting depth", "nesting", "");
    }
    catch(...)
    {
        gNestedDocuments.pop_back();
        throw;
    }
}

ScopedNestedDocument::~ScopedNestedDocument()
{
    gNestedDocuments.pop_back();
}

// The bytes held when the innermost load scope began, or 0 outside any load.
std::int64_t ScopedModelMemory::held_before_innermost()
{
    return gLoadActive ? gMemoryHeldBefore : 0;
}

// Only the outermost scope starts the count at 0; an inner scope saves the count and the enclosing
// scope's starting point so its destructor can restore them.
ScopedModelMemory::ScopedModelMemory() : _outermost(!gLoadActive)
{
    if(_outermost)
    {
        gLoadActive = true;
        gMemoryHeld = 0;
    }
    _before = gMemoryHeld;
    _enclosing_before = gMemoryHeldBefore;
    gMemoryHeldBefore = _before;
}

// An inner scope leaves the count at its start plus _built, so later models in the same load see
// it: 100 bytes before and 40 built leave 140. The outermost scope ends the load and clears the
// count.
ScopedModelMemory::~ScopedModelMemory()
{
    gMemoryHeldBefore = _enclosing_before;
    if(_outermost)
    {
        gLoadActive = false;
        gMemoryHeld = 0;
    }
    else
        gMemoryHeld = _before + _built;
}

} // namespace neural
