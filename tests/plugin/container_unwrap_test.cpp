/*
 * Tests unwrapSlimmableContainer: for a SlimmableContainer document it returns the model of the
 * submodel with the smallest numeric max_value, the first one on ties, and gives it the
 * container's sample_rate and metadata unless the model has its own. Any other document comes back
 * unchanged.
 */
#include "ContainerUnwrap.h"

#include <gtest/gtest.h>

namespace
{
using drovenmark::unwrapSlimmableContainer;
using nlohmann::json;

json submodel(json maxValue, json model)
{
    return json{{"max_value", maxValue}, {"model", model}};
}

TEST(ContainerUnwrap, ChoosesTheFirstSmallestMaxValueAndInheritsRateAndMetadata)
{
    // A string max_value, entries without a model or with an array as model, and a bare number
    // never take part, even though "0.1" and 0.01 are smaller; of the two 0.25 entries the first
    // wins.
    const json doc = {
        {"architecture", "SlimmableContainer"},
        {"sample_rate", 44100.0},
        {"metadata", {{"loudness", -20.0}}},
        {"config",
         {{"submodels",
           {submodel("0.1", {{"id", "string"}}), submodel(0.5, {{"id", "half"}}),
            submodel(0.25, {{"id", "first quarter"}}), submodel(0.25, {{"id", "second quarter"}}),
            json{{"max_value", 0.01}}, json{{"max_value", 0.01}, {"model", json::array()}}, json(3)}}}}};
    const json chosen = unwrapSlimmableContainer(doc);
    EXPECT_EQ(chosen.at("id"), "first quarter");
    EXPECT_EQ(chosen.at("sample_rate"), 44100.0);
    EXPECT_EQ(chosen.at("metadata").at("loudness"), -20.0);
}

TEST(ContainerUnwrap, KeepsTheSubmodelsOwnRateAndMetadata)
{
    const json doc = {
        {"architecture", "SlimmableContainer"},
        {"sample_rate", 44100.0},
        {"metadata", {{"loudness", -20.0}}},
        {"config", {{"submodels", {submodel(1, {{"sample_rate", 48000.0}, {"metadata", nullptr}})}}}}};
    const json chosen = unwrapSlimmableContainer(doc);
    EXPECT_EQ(chosen.at("sample_rate"), 48000.0);
    EXPECT_TRUE(chosen.at("metadata").is_null());
}

TEST(ContainerUnwrap, LeavesOtherDocumentsUnchanged)
{
    const json notContainer = {{"architecture", "WaveNet"},
                               {"config", {{"submodels", {submodel(1, json::object())}}}}};
    const json noConfig = {{"architecture", "SlimmableContainer"}};
    const json emptySubmodels = {{"architecture", "SlimmableContainer"},
                                 {"config", {{"submodels", json::array()}}}};
    // The only entry has a string max_value, so nothing takes part and the document is returned as
    // is.
    const json noneTakesPart = {{"architecture", "SlimmableContainer"},
                                {"config", {{"submodels", {submodel("1", json::object())}}}}};
    for(const json& doc : {notContainer, noConfig, emptySubmodels, noneTakesPart, json::array(),
                           json(nullptr), json{{"config", 1}}})
        EXPECT_EQ(unwrapSlimmableContainer(doc), doc);
}

TEST(ContainerUnwrap, NonStringArchitectureThrows)
{
    // The architecture is read as a string, so a number throws nlohmann's type_error instead of
    // passing through.
    EXPECT_THROW(unwrapSlimmableContainer(json{{"architecture", 7}}), json::type_error);
}
} // namespace
