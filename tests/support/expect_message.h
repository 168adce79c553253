#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace test_support
{

/// Runs `f` and expects it to throw `Exception` (std::runtime_error unless named) with exactly `message`.
template <typename Exception = std::runtime_error, typename F>
void expect_message(F&& f, const std::string& message)
{
    try
    {
        f();
        FAIL() << "expected an exception: " << message;
    }
    catch(const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace test_support
