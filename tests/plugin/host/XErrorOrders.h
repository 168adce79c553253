#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
/**
 * The X error handler chain in every order of a host's handlers and the plug-in's editors: a table of orders,
 * each run in a fresh process of this program (Xlib's handler is one per process, and an order whose chain
 * loops ends only its own process). In each, the host's handler H is installed before the plug-in is loaded;
 * then the order's steps: editors opened and closed (also after the host destroyed the plug-in's window under
 * it, which makes errors on the plug-in's connection), handlers installed over the current one that pass
 * errors on (L, M) or keep them (N), and taken out again as a host does (putting back what their install
 * replaced, last in first out or not), H installed again, the module unloaded (the instance deleted and the
 * host's JUCE shut down, which calls the module's exit and dlclose) and loaded again, and errors on the
 * host's own connection, each of which must reach exactly the handlers the order expects, once each. The
 * plug-in's errors must reach none of the host's handlers. Prints one line per order; returns the number of
 * failed orders.
 */
int runXErrorOrders(const juce::File& bundle);

// One order of the table, in this process (what `runXErrorOrders` runs in a child). Call it without a JUCE
// initialiser alive: it makes and ends its own. Returns 0 when the order passed.
int runXErrorOrder(const juce::File& bundle, int order);
} // namespace drovenmark_host
