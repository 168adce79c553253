#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

namespace drovenmark_host
{
// Prints one line per check ("ok" or "FAIL" and what was checked) and counts the failures.
class Checker
{
public:
    void expect(bool ok, const juce::String& what)
    {
        (ok ? passed : failed)++;
        std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
    }

    int failures() const { return failed; }
    void summary() const { std::cout << passed << " passed, " << failed << " failed" << std::endl; }

private:
    int passed = 0;
    int failed = 0;
};
} // namespace drovenmark_host
