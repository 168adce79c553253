// Forced in front of a unit that relies on JUCE's internals: JUCE's headers as they are, with another build
// number, as a JUCE upgrade would bring. The unit must then refuse to compile.
#pragma once

#include <juce_core/juce_core.h>

#undef JUCE_BUILDNUMBER
#define JUCE_BUILDNUMBER 6
