#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

namespace drovenmark_host
{
// Prints one line per check ("ok" or "FAIL" and what was checked) and counts the failures. Inside a known
// limit (see KnownLimit) a check that does not hold prints "limit" and is counted apart, not as a failure.
class Checker
{
public:
    void expect(bool ok, const juce::String& what)
    {
        if(!ok && insideLimit)
        {
            ++atLimit;
            std::cout << "  limit " << what << std::endl;
            return;
        }
        (ok ? passed : failed)++;
        std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
    }

    // While alive (and `known`), the checks made record a limit of the plug-in that the run documents.
    class KnownLimit
    {
    public:
        KnownLimit(Checker& c, bool known) : checker(c), was(c.insideLimit)
        {
            checker.insideLimit = known || was;
        }
        ~KnownLimit() { checker.insideLimit = was; }

    private:
        Checker& checker;
        const bool was;
        JUCE_DECLARE_NON_COPYABLE(KnownLimit)
    };

    bool insideKnownLimit() const { return insideLimit; }
    int failures() const { return failed; }
    void summary() const
    {
        std::cout << passed << " passed, " << failed << " failed";
        if(atLimit > 0)
            std::cout << ", " << atLimit << " at a known limit";
        std::cout << std::endl;
    }

private:
    int passed = 0;
    int failed = 0;
    int atLimit = 0;
    bool insideLimit = false;
};
} // namespace drovenmark_host
