/*
 * Holds one process-wide table from architecture name to config parser. ConfigParserHelper objects
 * fill it through registerParser, and parse hands an architecture's JSON and sample rate to that
 * parser. A repeated name or an unknown architecture throws std::runtime_error.
 */
#include "neural/model_config.h"

#include <stdexcept>

namespace neural
{

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    // Built on its first call, so helpers constructed during static initialisation in any unit
    // find it ready.
    static ConfigParserRegistry inst;
    return inst;
}

void ConfigParserRegistry::registerParser(const std::string& name, ParserFunction parser)
{
    if(_parsers.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    _parsers.emplace(name, std::move(parser));
}

bool ConfigParserRegistry::hasParser(const std::string& name) const
{
    return _parsers.count(name) != 0;
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& architecture,
                                                         const nlohmann::json& config,
                                                         double sample_rate) const
{
    const auto found = _parsers.find(architecture);
    if(found == _parsers.end())
        throw std::runtime_error("No config parser registered for architecture: " + architecture);
    return found->second(config, sample_rate);
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParserRegistry::ParserFunction parser)
{
    ConfigParserRegistry::instance().registerParser(name, std::move(parser));
}

} // namespace neural
