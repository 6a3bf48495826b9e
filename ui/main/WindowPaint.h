#pragma once

#include <functional>
#include <juce_graphics/juce_graphics.h>

#include "ui/main/CardRules.h"

/** What the main component draws itself, under its children: the background and the
    content's glow, the sidebar with the logo, the header's title and summary, the text of
    an empty card list, the welcome panel and the footer's status line. Every rectangle
    comes from `windowlayout`, every colour from `windowcolours`. Message thread, from the
    window's `paint`. */
namespace windowpaint
{
/** Everything the drawing shows besides the pictures. The window compares it with what it
    showed last, so that a refresh that changes none of it repaints nothing. */
struct Face
{
    bool loggedIn = false;
    cardrules::Tab selectedTab = cardrules::Tab::all;
    juce::String summary;
    bool anyCardVisible = false;
    juce::String message;
    bool messageIsError = false;
    bool installerBusy = false;
    juce::String installFolderLine;

    bool operator== (const Face& other) const;
    bool operator!= (const Face& other) const { return ! operator== (other); }
};

/** The welcome panel's invitation under its title. */
constexpr const char* welcomeInvitation =
    "Log in to install your plug-ins and keep them up to date.\nYou confirm the login in your web browser.";

/** The picture of a product by its id, for the welcome panel; an invalid one leaves its
    place empty. */
using PictureOf = std::function<juce::Image (const juce::String& productId)>;

void paintWindow (juce::Graphics& g, int width, int height, const Face& face, const juce::Image& logo,
                  const PictureOf& pictureOf);
} // namespace windowpaint
