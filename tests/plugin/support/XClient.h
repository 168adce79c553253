#pragma once

// No X header here: the tests that use this also include JUCE's, whose names Xlib's macros would clash with.

namespace drovenmark_test
{
/**
 * A client of the X server beside the plug-in, with its own connection: it makes and changes windows the way
 * a host or a window manager does, and asks the server about them. Each call waits until the server has done
 * it. Windows are X window IDs.
 * Trap: every call fails quietly when there is no X server (check `connected`).
 */
class XClient
{
public:
    XClient();
    ~XClient();

    bool connected() const { return display != nullptr; }

    // A mapped window at the screen's top left, as a host's top-level window.
    unsigned long createTopLevel(int width, int height);
    void map(unsigned long window);
    void unmap(unsigned long window);
    // Into `parent` at its top left; 0 for the root.
    void reparent(unsigned long window, unsigned long parent);
    void destroy(unsigned long window);
    bool isMapped(unsigned long window);
    bool isViewable(unsigned long window);
    // The window's first child; 0 for none.
    unsigned long firstChild(unsigned long window);

    // One error on this connection: a request on a window that is gone.
    void failOnPurpose();

private:
    friend bool lastErrorWasOn(const XClient& client);
    void* display = nullptr;
};

// One error on JUCE's own connection in this process (the plug-in's), made the same way.
void failOnJuceConnection();

// A host's handler for X errors, counting the errors it is given and noting the last one's connection.
void installCountingHandler();
// Counting again from zero.
void resetErrorCount();
int errorsCounted();
bool lastErrorWasOn(const XClient& client);
// The error code of the last counted error.
int lastErrorCode();
// Whether the counting handler is the one Xlib calls now.
bool countingHandlerInstalled();
// Xlib's default handler again.
void restoreDefaultHandler();

// Another handler of the host's, installed over the current one: it counts the errors it is given and passes
// each on to the handler it replaced; taken out as a host does, by putting that handler back.
void installPassingOnHandler();
void removePassingOnHandler();
int errorsPassedOn();
} // namespace drovenmark_test
