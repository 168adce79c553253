/*
 * Picks one submodel out of a container document so that it loads as an ordinary model; anything
 * not readable as a container passes through unchanged.
 */
#include "ContainerUnwrap.h"

#include <limits>
#include <string>

namespace drovenmark
{
nlohmann::json unwrapSlimmableContainer(nlohmann::json doc)
{
    if(!doc.is_object() || doc.value("architecture", std::string()) != "SlimmableContainer")
        return doc;

    const auto config = doc.find("config");
    if(config == doc.end() || !config->is_object())
        return doc;
    const auto submodels = config->find("submodels");
    if(submodels == config->end() || !submodels->is_array() || submodels->empty())
        return doc;

    const nlohmann::json* chosen = nullptr;
    double smallest = std::numeric_limits<double>::infinity();
    for(const auto& submodel : *submodels)
    {
        if(!submodel.is_object())
            continue;
        const auto maxValue = submodel.find("max_value");
        const auto model = submodel.find("model");
        if(maxValue == submodel.end() || !maxValue->is_number() || model == submodel.end() ||
           !model->is_object())
            continue;
        const double value = maxValue->get<double>();
        // Starting at infinity lets the first usable submodel win, and the strict < keeps the
        // earlier of equal values: 0.5, 0.25, 0.25 picks the second.
        if(value < smallest)
        {
            smallest = value;
            chosen = &*model;
        }
    }
    if(chosen == nullptr)
        return doc;

    nlohmann::json unwrapped = *chosen;
    // Only absent keys are copied, so a submodel's own sample_rate wins over the container's.
    for(const char* key : {"sample_rate", "metadata"})
        if(!unwrapped.contains(key) && doc.contains(key))
            unwrapped[key] = doc[key];
    return unwrapped;
}
} // namespace drovenmark
