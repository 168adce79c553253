// libFuzzer target over the model loader and the first blocks of processing, with a mutator that keeps its
// inputs JSON model documents and their weight lists the length their configurations ask for.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "exercise.h"
#include "mutations.h"
#include "neural/document_bounds.h"
#include "weight_fit.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace
{

nlohmann::json parse(const std::uint8_t* data, std::size_t size)
{
    return nlohmann::json::parse(data, data + size, nullptr, false);
}

bool is_document(const nlohmann::json& document)
{
    if(document.is_discarded() || !document.is_object())
        return false;
    try
    {
        neural::check_document(document);
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

// Writes `document` over the input when it fits; the new size, or 0.
std::size_t store(const nlohmann::json& document, std::uint8_t* data, std::size_t max_size)
{
    const std::string text = document.dump();
    if(text.size() > max_size)
        return 0;
    std::memcpy(data, text.data(), text.size());
    return text.size();
}

// Every weight takes at least two bytes of the document ("0,"): no list the document can hold is longer.
std::size_t max_weights(std::size_t max_size)
{
    return max_size / 2;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::prepare_engine();
    fuzz::record_trials_in("mutator-trial-" + std::to_string(getpid()) + ".json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const nlohmann::json document = parse(data, size);
    if(!document.is_discarded())
        fuzz::exercise(document);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed)
{
    std::minstd_rand rng(seed);
    const nlohmann::json document = parse(data, size);
    // Now and then, and for anything that is not a document (or one nested too deep to copy and walk
    // recursively), libFuzzer's own byte-level mutations.
    if(!is_document(document) || rng() % 20 == 0)
        return LLVMFuzzerMutate(data, size, max_size);

    for(int attempt = 0; attempt < 4; ++attempt)
    {
        nlohmann::json mutated = document;
        for(unsigned count = 1 + rng() % 3; count > 0; --count)
            fuzz::mutate_document(mutated, rng);
        if(rng() % 5 != 0)
            fuzz::fit_weights(mutated, rng, max_weights(max_size));
        if(const std::size_t stored = store(mutated, data, max_size))
            return stored;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t max_out_size,
                                                 unsigned int seed)
{
    std::minstd_rand rng(seed);
    nlohmann::json document = parse(data1, size1);
    const nlohmann::json donor = parse(data2, size2);
    if(!is_document(document) || !is_document(donor))
        return 0;
    fuzz::cross_over(document, donor, rng);
    fuzz::fit_weights(document, rng, max_weights(max_out_size));
    return store(document, out, max_out_size);
}
