#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
/**
 * Renders a guitar-like signal offline through the bundle with both pedals' profiles changed at one block, as
 * a host's export of profile automation does, at 48 and 44.1 kHz: two such renders must be equal to the last
 * bit, equal to the render without the change up to that block and differ from it within that block, and end
 * with the new profiles (their last 0.3 s far closer to a render with the new profiles from the start than to
 * one without the change). Prints each check; returns the number of failures.
 */
int runOfflineChangeChecks(const juce::File& bundle);
} // namespace drovenmark_host
