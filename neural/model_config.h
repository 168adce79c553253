#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"

namespace neural
{

/// A parsed architecture configuration that builds its model from the flat weight list.
/// Trap: `create` takes the weights by value; the loader moves them in, so pass a copy to keep them.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) = 0;
};

/// Process-wide map from architecture name (case-sensitive) to the parser of its configuration.
/// Trap: it has no lock; it is filled during static initialisation and before the first load, then only read.
class ConfigParserRegistry
{
public:
    using ParserFunction =
        std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sample_rate)>;

    static ConfigParserRegistry& instance();

    /// Refuses a name that is already registered and keeps the first parser.
    void registerParser(const std::string& name, ParserFunction parser);
    bool hasParser(const std::string& name) const;
    std::unique_ptr<ModelConfig> parse(const std::string& architecture, const nlohmann::json& config,
                                       double sample_rate) const;

private:
    ConfigParserRegistry() = default;

    std::unordered_map<std::string, ParserFunction> _parsers;
};

/// Registers a parser when constructed; architecture units define one static object of it.
/// Trap: a static object in a static library is dropped by the linker unless the library is linked whole,
/// which the `neural_engine` target does.
class ConfigParserHelper
{
public:
    ConfigParserHelper(const std::string& name, ConfigParserRegistry::ParserFunction parser);
};

} // namespace neural
