#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// Editors of several instances beside each other under the run loops a host gives plug-in windows on Linux,
// hosted as Ardour 7 hosts them (see DirectInstance): one loop shared by every window that takes one handler
// per descriptor (as Ardour 7's), one shared loop that calls every handler of a descriptor, and a loop per
// window. In each: the editors of instances A and B open; B answers a click; B's window is hidden, A is
// deleted, B's window shown again; B must draw and answer clicks; an instance C opens beside B and both
// answer clicks; C is deleted and B still answers; an instance D opens, and B and D are deleted one after the
// other. The plug-in's descriptors are held by exactly one handler throughout, and once the last editor is
// deleted, no handler or timer of the plug-in's is left with the host. Needs an X display with the XTest
// extension. Prints each check; returns the number of failures.
int runRunLoopChecks(const juce::File& bundle);
} // namespace drovenmark_host
