#pragma once

#include <functional>
#include <juce_core/juce_core.h>

/** What the window's flows may ask of the window. The window fills in every one when it
    builds a flow and outlives the flows it owns. Message thread only, like the flows. */
struct WindowHooks
{
    /** The footer status line; an empty text clears it. */
    std::function<void (const juce::String& text, bool isError)> setMessage;
    /** Brings every control and card up to date. */
    std::function<void()> refresh;
    /** Lays the window out again and repaints it whole, reading nothing afresh. */
    std::function<void()> relayout;
    /** Opens an address (a page of the maker's web site) in the browser. */
    std::function<void (const juce::String& address)> openPage;
};
