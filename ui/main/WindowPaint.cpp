/*
 * Paints the window's own surface from a Face, a set of values, and from the images handed in.
 * paintWindow lays down the background and the glow, then the sidebar, then either the library
 * header or the welcome panel, and the footer last, so later parts lie over earlier ones.
 * Positions come from windowlayout, worked out again on each paint from the width and height. The
 * Graphics context carries colour and font from one helper to the next, so each sets its own
 * before drawing.
 */
#include "ui/main/WindowPaint.h"

#include "ui/main/WindowColours.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Drawing.h"

namespace windowpaint
{
// The eight fields compared are the ones the paint functions read. A newly painted field must be
// added here too, or two faces that look different would compare equal.
bool Face::operator== (const Face& other) const
{
    return loggedIn == other.loggedIn && selectedTab == other.selectedTab && summary == other.summary
           && anyCardVisible == other.anyCardVisible && message == other.message
           && messageIsError == other.messageIsError && installerBusy == other.installerBusy
           && installFolderLine == other.installFolderLine;
}

namespace
{
using namespace windowcolours;
using drawing::font;

void paintContentGlow (juce::Graphics& g, int width, int height)
{
    const auto header = windowlayout::headerBounds (width, height);
    // Both ends share the accent's red, green and blue and differ only in alpha, so the glow fades
    // without shifting its hue. At 1120 by 720 the filled area is 660 by 460, starting at x 460,
    // instead of the whole 888 by 720 content.
    g.setGradientFill (juce::ColourGradient (juce::Colour (contentGlow), header.glowCentre, juce::Colour (glowEdge),
                                             header.glowEdge, true));
    g.fillRect (header.glowArea);
}

void paintSidebar (juce::Graphics& g, int width, int height, const juce::Image& logo, bool loggedIn)
{
    const auto sidebar = windowlayout::sidebarBounds (width, height);
    g.setGradientFill (juce::ColourGradient (juce::Colour (sidebarTop), 0.0f, 0.0f, juce::Colour (sidebarBottom), 0.0f,
                                             (float) height, false));
    g.fillRect (sidebar.area);

    g.setColour (juce::Colour (borderColour));
    g.fillRect (sidebar.edge);

    if (logo.isValid())
    {
        // Images are drawn with the context's current opacity, and the border colour set above has
        // alpha 0xB2; without this the logo would come out at about 70 percent.
        g.setOpacity (1.0f);
        g.drawImage (logo, sidebar.logo, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    }

    g.setColour (juce::Colour (mutedText));
    g.setFont (font (11.0f, true));
    g.drawText ("R U Z A V I Z", sidebar.wordmark, juce::Justification::centredLeft, true);

    if (loggedIn)
    {
        g.setColour (juce::Colour (dimText));
        g.setFont (font (11.0f, true));
        g.drawText ("LIBRARY", sidebar.libraryLabel, juce::Justification::centredLeft, true);
    }
}

void paintHeader (juce::Graphics& g, int width, int height, const Face& face)
{
    const auto header = windowlayout::headerBounds (width, height);
    g.setColour (juce::Colour (lightText));
    g.setFont (font (26.0f, true));
    g.drawText (cardrules::tabTitle (face.selectedTab), header.title, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (mutedText));
    g.setFont (font (12.5f, false));
    g.drawText (face.summary, header.summary, juce::Justification::centredLeft, true);

    // With no card to show, a text stands in the middle of the scroll view's place. Every tab but
    // Updates gets the second wording. Passing true for the login is right because this runs only
    // when logged in, and it affects only the login button's bounds.
    if (! face.anyCardVisible)
    {
        g.setColour (juce::Colour (mutedText));
        g.setFont (font (14.0f, false));
        g.drawText (face.selectedTab == cardrules::Tab::updates ? "Everything is up to date."
                                                                : "Nothing installed yet. Pick one under All plug-ins.",
                    windowlayout::childBounds (width, height, true).viewport, juce::Justification::centred, true);
    }
}

void paintWelcome (juce::Graphics& g, int width, int height, const PictureOf& pictureOf)
{
    const auto welcome = windowlayout::welcomeBounds (width, height);

    g.setGradientFill (juce::ColourGradient (juce::Colour (welcomeGlow), welcome.glowCentre, juce::Colour (glowEdge),
                                             welcome.glowEdge, true));
    g.fillRect (welcome.glowArea);

    // The middle picture is drawn last so that it lies on top.
    const std::pair<const char*, int> pictures[] = { { "kv-700t", 0 }, { "kv-5l", 2 }, { "kv-dust", 1 } };
    // The side slots reach 104 pixels under the middle one, which is why the order of drawing
    // matters. An invalid picture leaves its slot empty and the others where they are.
    for (const auto& [productId, slot] : pictures)
    {
        const auto picture = pictureOf (productId);
        if (! picture.isValid())
            continue;
        const auto bounds = welcome.pictures[slot];
        // Restored at the end of each round; otherwise the next picture would be clipped to the
        // overlap with this one.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (bounds, 12.0f);
        g.reduceClipRegion (clip);
        g.drawImage (picture, bounds, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        // The rounded clip is still in force, so the shade keeps the picture's corners.
        if (slot != 1)
        {
            g.setColour (juce::Colour (sidePictureShade));
            g.fillRect (bounds);
        }
    }

    g.setColour (juce::Colour (lightText));
    g.setFont (font (26.0f, true));
    g.drawText ("Welcome to OSKEL AUDIO", welcome.title, juce::Justification::centred, true);

    g.setColour (juce::Colour (mutedText));
    g.setFont (font (14.0f, false));
    g.drawFittedText (welcomeInvitation, welcome.invitation, juce::Justification::centred, 2);
}

void paintFooter (juce::Graphics& g, int width, int height, const Face& face)
{
    const auto footer = windowlayout::footerBounds (width, height, face.loggedIn);
    g.setColour (juce::Colour (borderColour));
    g.fillRect (footer.top);

    if (face.loggedIn)
    {
        g.setColour (juce::Colour (dimText));
        g.setFont (font (12.5f, false));
        g.drawText (face.installFolderLine, footer.folderText, juce::Justification::centredRight, true);

        // An error outranks a running install, which outranks idle; the status text below turns
        // red for an error but ignores a running install.
        g.setColour (juce::Colour (face.messageIsError ? errorColour : (face.installerBusy ? accentColour : idleColour)));
        g.fillEllipse (footer.dot.toFloat());
    }

    // "Ready" stands in for an empty message only when logged in; otherwise the line stays blank.
    const auto statusText = face.message.isNotEmpty() ? face.message : juce::String (face.loggedIn ? "Ready" : "");
    g.setColour (juce::Colour (face.messageIsError ? errorColour : mutedText));
    g.setFont (font (12.5f, false));
    // One line at most: a long message is squeezed before it is cut short, so it cannot run into
    // the folder text.
    g.drawFittedText (statusText, footer.statusText, juce::Justification::centredLeft, 1);
}
} // namespace

void paintWindow (juce::Graphics& g, int width, int height, const Face& face, const juce::Image& logo,
                  const PictureOf& pictureOf)
{
    g.fillAll (juce::Colour (windowBackground));
    paintContentGlow (g, width, height);
    paintSidebar (g, width, height, logo, face.loggedIn);
    if (face.loggedIn)
        paintHeader (g, width, height, face);
    else
        paintWelcome (g, width, height, pictureOf);
    paintFooter (g, width, height, face);
}
} // namespace windowpaint
