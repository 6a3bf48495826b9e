// Renders the six product pictures (720 x 440 JPEG) and the logo (800 x 234
// PNG) with the framework's software renderer. Every picture is a dark,
// text-free drawing in the window's palette: near-black greys, light lines and
// the orange accent used sparingly. Random choices are seeded, so a run
// reproduces the committed files.
//
// Usage: ruzaviz_artwork SOURCE_TREE

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
// The paint functions below use 720 and 440, or coordinates worked out from them such as the
// centre (360, 220), as plain numbers. Changing these two constants alone would resize the canvas
// without moving the drawings on it.
constexpr int pictureWidth = 720, pictureHeight = 440;

const juce::Colour base (0xff0f0f11), raised (0xff17181b), light (0xffeceae6), muted (0xff8f959d),
    orange (0xffffb04a);

float tau() { return juce::MathConstants<float>::twoPi; }

//==============================================================================
/** The common ground: a dark field lifted towards `focus`, darkened at the edges. */
void paintGround (juce::Graphics& g, juce::Point<float> focus, juce::Colour lift = raised)
{
    // The base colour is opaque, so this wipes whatever was on the canvas. A picture therefore has
    // to call this function before it draws anything else.
    g.fillAll (base);

    // The gradient is radial, and its second point serves only to set the radius, here 420 pixels.
    // Beyond that distance the end colour with zero alpha continues, so the base stays as it was.
    juce::ColourGradient glow (lift.brighter (0.15f), focus, lift.withAlpha (0.0f), focus + juce::Point<float> (420.0f, 0.0f), true);
    g.setGradientFill (glow);
    g.fillAll();

    // The darkening is centred on the picture and not on `focus`, so all pictures share the same
    // frame whichever part of them is lit.
    juce::ColourGradient vignette (juce::Colours::transparentBlack, { 360.0f, 220.0f },
                                   juce::Colour (0xb0000000), { 360.0f + 470.0f, 220.0f }, true);
    // This stop keeps the middle clear up to 0.55 * 470 = 258 pixels from the centre. A corner is
    // about 422 pixels away, or 0.90 of the radius, which gives roughly three quarters of the full
    // edge darkness. The middle of the top edge, 220 pixels away, is not darkened at all.
    vignette.addColour (0.55, juce::Colours::transparentBlack);
    g.setGradientFill (vignette);
    g.fillAll();
}

/** A soft round glow of `colour` fading to nothing at `radius`. */
void paintGlow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour)
{
    // Both ends have the same colour and differ only in alpha, so the glow thins out without
    // drifting towards grey or black.
    juce::ColourGradient gradient (colour, centre, colour.withAlpha (0.0f), centre + juce::Point<float> (radius, 0.0f), true);
    // The extra stop makes the light drop quickly near the centre and then trail off. With an
    // alpha of 0.10 and a radius of 320, the alpha is already down to 0.045 at 112 pixels.
    gradient.addColour (0.35, colour.withMultipliedAlpha (0.45f));
    g.setGradientFill (gradient);
    g.fillEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
}

/** Film grain: a seeded, even noise of +-`amount` on every channel. */
void addGrain (juce::Image& image, int amount, juce::int64 seed)
{
    // One number is drawn per pixel, row by row. Changing the loop order or the number of draws
    // gives a different picture for the same seed.
    juce::Random random (seed);
    // This opens the image's pixels directly, so drawing through a Graphics object must be
    // finished by now. The caller closes its Graphics in an inner scope for that reason.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            // For an amount of 4, nextInt (9) yields 0 to 8, and subtracting 4 gives -4 to 4 with
            // equal chances.
            const auto n = random.nextInt (2 * amount + 1) - amount;
            // The three channels get the same shift, so the grain changes brightness and not hue.
            // The clamp matters in these dark pictures: a channel of 2 shifted by -4 becomes 0,
            // where a plain cast to eight bits would wrap to 254.
            const auto shift = [n] (juce::uint8 v)
            { return (juce::uint8) juce::jlimit (0, 255, (int) v + n); };
            pixels.setPixelColour (x, y, juce::Colour (shift (c.getRed()), shift (c.getGreen()), shift (c.getBlue()), c.getAlpha()));
        }
}

// Strokes with round joints and round ends, which reach half the thickness past the path's end
// points. The colour stays set on `g` afterwards, so a caller that fills something next has to set
// its own colour again.
void stroke (juce::Graphics& g, const juce::Path& path, float thickness, juce::Colour colour)
{
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Returns the circle as a path so that the same shape can be filled and then outlined through
// `stroke`.
juce::Path circle (juce::Point<float> centre, float radius)
{
    juce::Path p;
    p.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
    return p;
}

/** A logarithmic frequency grid across the plot area, as on an analyser. */
void paintFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setColour (light.withAlpha (0.045f));
    // Each decade contributes lines at 1 to 9 times its start, which bunch up towards the right
    // end of the decade as on logarithmic paper.
    for (auto decade : { 20.0f, 200.0f, 2000.0f })
        for (int k = 1; k < 10; ++k)
        {
            const auto f = decade * (float) k;
            if (f > 20000.0f)
                break;
            // The width covers the three decades from 20 to 20000, hence the division by 3. For f
            // = 400 the fraction is log10 (20) / 3 = 0.434, which puts the line about 278 pixels
            // into a plot 640 wide. The first line of each decade is slightly thicker.
            const auto x = plot.getX() + plot.getWidth() * std::log10 (f / 20.0f) / 3.0f;
            g.fillRect (juce::Rectangle<float> (x, plot.getY(), k == 1 ? 1.4f : 1.0f, plot.getHeight()));
        }

    // Five inner lines divide the height into six equal parts; the top and bottom edges get none.
    // They use the faint colour set at the start.
    for (int i = 1; i < 6; ++i)
        g.fillRect (juce::Rectangle<float> (plot.getX(), plot.getY() + plot.getHeight() * (float) i / 6.0f, plot.getWidth(), 1.0f));
}

/** A smooth path through y = f(t) over the plot area, t from `from` to `to` across it (0 to 1 is the whole width). */
juce::Path curve (juce::Rectangle<float> plot, const std::function<float (float)>& f, int steps = 360,
                  float from = 0.0f, float to = 1.0f)
{
    // `f` returns a y in picture coordinates, not a height inside the plot, so callers add the
    // plot's top or a zero line themselves. The path consists of straight pieces and looks smooth
    // only when they are short: 360 steps over 640 pixels are 1.8 pixels each. `steps` must be at
    // least 1, because t is divided by it.
    juce::Path p;
    for (int i = 0; i <= steps; ++i)
    {
        const auto t = from + (to - from) * (float) i / (float) steps;
        const juce::Point<float> point (plot.getX() + t * plot.getWidth(), f (t));
        if (i == 0)
            p.startNewSubPath (point);
        else
            p.lineTo (point);
    }
    return p;
}

// Turns an open curve into an area reaching down to the plot's bottom edge. It expects a curve
// that runs from the left edge to the right one, since it continues from the last point to the
// bottom right corner. The path is taken by value, so the caller's curve stays open and can still
// be stroked without the added sides.
juce::Path closedUnder (juce::Path p, juce::Rectangle<float> plot)
{
    p.lineTo (plot.getRight(), plot.getBottom());
    p.lineTo (plot.getX(), plot.getBottom());
    p.closeSubPath();
    return p;
}

//==============================================================================
/** Lo-fi colour recorder: a cassette shell in the dark, dust in the light. */
void paintDust (juce::Graphics& g)
{
    paintGround (g, { 260.0f, 300.0f });
    paintGlow (g, { 220.0f, 330.0f }, 320.0f, orange.withAlpha (0.10f));

    // Wow and flutter: a bundle of slightly wavering lines behind the shell.
    for (int i = 0; i < 9; ++i)
    {
        // The lines start 30 pixels apart, from y = 96 to 336, and sway by at most 5 + 2 = 7
        // pixels, so neighbours do not cross. The index shifts the phase of both waves, which
        // keeps the lines from moving in step.
        const auto y0 = 96.0f + (float) i * 30.0f;
        const auto p = curve ({ 0.0f, 0.0f, 720.0f, 440.0f }, [=] (float t)
                              { return y0 + 5.0f * std::sin (t * tau() * 1.5f + (float) i * 0.7f)
                                       + 2.0f * std::sin (t * tau() * 7.0f + (float) i); });
        stroke (g, p, 1.0f, light.withAlpha (0.035f));
    }

    // The shell is centred across the picture (170 + 190 = 360). The parts below are placed with
    // absolute coordinates, so moving the shell means moving each of them as well.
    const juce::Rectangle<float> shell (170.0f, 104.0f, 380.0f, 236.0f);
    g.setColour (juce::Colour (0xff141518));
    g.fillRoundedRectangle (shell, 18.0f);
    g.setColour (light.withAlpha (0.14f));
    g.drawRoundedRectangle (shell, 18.0f, 1.6f);

    // Label area, window and the two hubs with their teeth.
    const juce::Rectangle<float> label (198.0f, 128.0f, 324.0f, 64.0f);
    g.setColour (juce::Colour (0xff1b1c20));
    g.fillRoundedRectangle (label, 8.0f);
    g.setColour (orange.withAlpha (0.75f));
    g.fillRect (juce::Rectangle<float> (198.0f, 176.0f, 324.0f, 3.0f));
    g.setColour (light.withAlpha (0.06f));
    // Three lines of writing, 180, 130 and 80 pixels long, end at y = 165 and so stay above the
    // orange stripe at 176.
    for (int i = 0; i < 3; ++i)
        g.fillRect (juce::Rectangle<float> (216.0f, 142.0f + (float) i * 10.0f, 180.0f - (float) i * 50.0f, 3.0f));

    // The corner radius is half the height, which makes both ends full half circles. Their centres
    // are at x = 262 + 33 = 295 and 458 - 33 = 425 with y = 243, exactly where the hubs are drawn.
    const juce::Rectangle<float> window (262.0f, 210.0f, 196.0f, 66.0f);
    g.setColour (juce::Colour (0xff0b0b0d));
    g.fillRoundedRectangle (window, 33.0f);
    g.setColour (light.withAlpha (0.10f));
    g.drawRoundedRectangle (window, 33.0f, 1.2f);

    for (auto cx : { 295.0f, 425.0f })
    {
        const juce::Point<float> hub (cx, 243.0f);
        g.setColour (juce::Colour (0xff202226));
        g.fillPath (circle (hub, 22.0f));
        stroke (g, circle (hub, 22.0f), 1.2f, light.withAlpha (0.18f));
        g.setColour (base);
        g.fillPath (circle (hub, 9.0f));
        for (int k = 0; k < 6; ++k)
        {
            // The tooth is built around the origin, pointing up, then rotated and only afterwards
            // moved to the hub. With the move first, the rotation would swing it around the
            // picture's corner.
            const auto a = (float) k * tau() / 6.0f;
            juce::Path tooth;
            tooth.addRectangle (-2.0f, -13.0f, 4.0f, 5.0f);
            tooth.applyTransform (juce::AffineTransform::rotation (a).translated (hub));
            g.setColour (light.withAlpha (0.22f));
            g.fillPath (tooth);
        }
    }

    // Tape wound on the left hub shows through the window.
    stroke (g, circle ({ 295.0f, 243.0f }, 30.0f), 6.0f, juce::Colour (0xff2a2118));

    // Screws and the trapezoid at the bottom edge of the shell.
    for (auto p : { juce::Point<float> (188.0f, 122.0f), { 532.0f, 122.0f }, { 188.0f, 322.0f }, { 532.0f, 322.0f } })
    {
        g.setColour (light.withAlpha (0.12f));
        g.fillPath (circle (p, 3.0f));
    }
    // The path is left open on purpose of its shape: both legs end at y = 340, the shell's lower
    // edge, which is already outlined there.
    juce::Path foot;
    foot.startNewSubPath (250.0f, 340.0f);
    foot.lineTo (270.0f, 300.0f);
    foot.lineTo (450.0f, 300.0f);
    foot.lineTo (470.0f, 340.0f);
    stroke (g, foot, 1.4f, light.withAlpha (0.10f));

    // Dust: many faint specks, a few warm ones catching the light.
    juce::Random random (0x64757374);
    // The specks share one generator with the draws before them, so adding or removing a draw
    // inside the loop changes the specks that follow.
    for (int i = 0; i < 900; ++i)
    {
        const juce::Point<float> p (random.nextFloat() * 720.0f, random.nextFloat() * 440.0f);
        // Multiplying two random numbers favours small values: their product averages 0.25 instead
        // of 0.5. Radii run from 0.4 to 2.2 pixels, with most of the dust near the lower end.
        const auto r = 0.4f + random.nextFloat() * random.nextFloat() * 1.8f;
        // About 8 in 100 specks are warm, roughly 72 of the 900. The choice is stored because it
        // decides both the colour and the range of the alpha.
        const auto warm = random.nextFloat() < 0.08f;
        // Warm specks reach an alpha of 0.55, the others 0.27, so the few orange ones stand out.
        g.setColour ((warm ? orange : light).withAlpha (0.05f + random.nextFloat() * (warm ? 0.5f : 0.22f)));
        g.fillPath (circle (p, r));
    }
}

/** Reel-to-reel tape machine: two reels and the tape running past the heads. */
void paintReels (juce::Graphics& g)
{
    paintGround (g, { 360.0f, 180.0f });
    paintGlow (g, { 360.0f, 360.0f }, 260.0f, orange.withAlpha (0.07f));

    // The centres are 320 pixels apart and each reel has a radius of 118, which leaves a gap of 84
    // pixels between the rims.
    const juce::Point<float> left (200.0f, 170.0f), right (520.0f, 170.0f);
    const auto reelRadius = 118.0f;

    // Tape: from the bottom of each wound pack down around the guides and heads.
    const juce::Point<float> guideL (250.0f, 360.0f), guideR (470.0f, 360.0f);
    juce::Path tape;
    // The tape starts and ends about 78 pixels from the reel centres, inside the rims. The reels
    // are painted later and opaquely, so they cover both ends and the tape seems to come out from
    // under them.
    tape.startNewSubPath (left.x - 72.0f, left.y + 30.0f);
    tape.quadraticTo (150.0f, 350.0f, guideL.x - 10.0f, guideL.y + 10.0f);
    tape.lineTo (guideR.x + 10.0f, guideR.y + 10.0f);
    tape.quadraticTo (570.0f, 350.0f, right.x + 72.0f, right.y + 30.0f);
    // The same path is stroked twice, first wide and dark as the body of the tape, then thin and
    // orange as the light along its middle.
    stroke (g, tape, 3.0f, juce::Colour (0xff3a2c1c));
    stroke (g, tape, 1.0f, orange.withAlpha (0.55f));

    for (auto guide : { guideL, guideR })
    {
        g.setColour (juce::Colour (0xff1f2125));
        g.fillPath (circle (guide, 11.0f));
        stroke (g, circle (guide, 11.0f), 1.2f, light.withAlpha (0.25f));
    }

    // Head block between the guides.
    const juce::Rectangle<float> heads (318.0f, 352.0f, 84.0f, 34.0f);
    // The block spans y = 352 to 386 and is painted over the tape, which runs at y = 370, so the
    // tape disappears behind it between the guides.
    g.setColour (juce::Colour (0xff1a1b1f));
    g.fillRoundedRectangle (heads, 6.0f);
    g.setColour (light.withAlpha (0.16f));
    g.drawRoundedRectangle (heads, 6.0f, 1.2f);
    // The slots are 16 wide at x = 328, 352 and 376, which leaves the same 10 pixel margin at both
    // ends of the block. They use the outline colour set just above.
    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (juce::Rectangle<float> (328.0f + (float) i * 24.0f, 358.0f, 16.0f, 8.0f), 2.0f);

    for (auto centre : { left, right })
    {
        // The left pack is fuller than the right one, as on a tape near its beginning. The
        // comparison is exact because the loop copies the two points unchanged.
        const auto wound = centre == left ? 92.0f : 60.0f;
        g.setColour (juce::Colour (0xff141517));
        g.fillPath (circle (centre, reelRadius));

        // The wound tape pack, with faint rings.
        g.setColour (juce::Colour (0xff221c16));
        g.fillPath (circle (centre, wound));
        // The rings start outside the hub, whose radius is 26, and stop before the pack's edge: 36
        // to 90 on the left, 36 to 57 on the right.
        for (float r = 36.0f; r < wound; r += 3.0f)
            stroke (g, circle (centre, r), 0.6f, juce::Colour (0x0cffb04a));

        // The flange: three windows cut out of the rim, light edges.
        juce::Path flange;
        flange.addEllipse (juce::Rectangle<float> (reelRadius * 2.0f, reelRadius * 2.0f).withCentre (centre));
        // With the even-odd rule, a window added inside the disc becomes a hole through which the
        // tape pack stays visible. Under the non-zero rule it could be filled like the rest,
        // depending on the direction of its outline.
        flange.setUsingNonZeroWinding (false);
        for (int k = 0; k < 3; ++k)
        {
            // The windows start a third of a turn apart (2.09 radians) and are 1.45 wide, leaving
            // spokes of about 0.64 radians between them.
            const auto a0 = (float) k * tau() / 3.0f + 0.35f;
            juce::Path window;
            // The outer arc runs forward and the inner one backward without starting a new part,
            // so a straight edge joins them and closing the path adds the other. Two arcs in the
            // same direction would cross over themselves.
            window.addCentredArc (centre.x, centre.y, 100.0f, 100.0f, 0.0f, a0, a0 + 1.45f, true);
            window.addCentredArc (centre.x, centre.y, 44.0f, 44.0f, 0.0f, a0 + 1.45f, a0, false);
            window.closeSubPath();
            flange.addPath (window);
        }
        g.setColour (juce::Colour (0xe01d1e22));
        g.fillPath (flange);
        stroke (g, circle (centre, reelRadius), 1.6f, light.withAlpha (0.22f));
        stroke (g, circle (centre, reelRadius - 7.0f), 0.8f, light.withAlpha (0.07f));

        // Hub.
        g.setColour (juce::Colour (0xff25272c));
        g.fillPath (circle (centre, 26.0f));
        stroke (g, circle (centre, 26.0f), 1.2f, light.withAlpha (0.25f));
        g.setColour (base);
        g.fillPath (circle (centre, 8.0f));
        for (int k = 0; k < 3; ++k)
        {
            // Like a tape tooth on the cassette, the key is built at the origin and rotated before
            // it is moved. It reaches from 12 to 22 pixels out, between the spindle hole and the
            // hub's edge.
            juce::Path key;
            key.addRoundedRectangle (-3.0f, -22.0f, 6.0f, 10.0f, 2.0f);
            key.applyTransform (juce::AffineTransform::rotation ((float) k * tau() / 3.0f).translated (centre));
            g.setColour (light.withAlpha (0.30f));
            g.fillPath (key);
        }
    }
}

/** Optical leveling amplifier: the needle meter lit from behind by the cell. */
void paintOptical (juce::Graphics& g)
{
    paintGround (g, { 360.0f, 250.0f });

    // The face ends at y = 350 and its frame 14 pixels lower. The cell at y = 392 lies below both.
    const juce::Rectangle<float> face (140.0f, 70.0f, 440.0f, 280.0f);
    g.setColour (juce::Colour (0xff131417));
    g.fillRoundedRectangle (face.expanded (14.0f), 22.0f);
    g.setColour (light.withAlpha (0.10f));
    g.drawRoundedRectangle (face.expanded (14.0f), 22.0f, 1.4f);

    // The meter face, warm from the lamp behind it.
    g.setColour (juce::Colour (0xff1a1a1c));
    g.fillRoundedRectangle (face, 12.0f);
    {
        // The clip keeps the 300 pixel glow inside the face. Restoring the state at the end of the
        // block matters, since the cell's own glow is drawn outside this area later.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (face.toNearestInt());
        paintGlow (g, { 360.0f, 300.0f }, 300.0f, orange.withAlpha (0.16f));
    }

    // Arcs, ticks, dots and needle all turn around this one point, so they stay in line with each
    // other when it is moved.
    const juce::Point<float> pivot (360.0f, 330.0f);
    const auto arcRadius = 210.0f;
    const auto start = -0.9f, end = 0.9f; // radians from straight up

    juce::Path arc;
    // Arc angles count clockwise from straight up, the same convention as the sine and cosine
    // directions used for the ticks and the needle.
    arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, start, end, true);
    stroke (g, arc, 1.4f, light.withAlpha (0.55f));

    // The red-zone equivalent: the last part of the scale in orange.
    juce::Path hot;
    // It ends where the scale ends but has a radius 6 pixels larger. With a thickness of 5 it
    // covers 213.5 to 218.5 and clears the thin line at 210.
    hot.addCentredArc (pivot.x, pivot.y, arcRadius + 6.0f, arcRadius + 6.0f, 0.0f, 0.48f, end, true);
    stroke (g, hot, 5.0f, orange.withAlpha (0.85f));

    // The 21 ticks are 0.09 radians apart. Every fifth one is longer and brighter, which gives
    // five major marks including both ends.
    for (int i = 0; i <= 20; ++i)
    {
        const auto a = start + (end - start) * (float) i / 20.0f;
        const auto major = i % 5 == 0;
        const auto r0 = arcRadius - (major ? 16.0f : 9.0f);
        // Turns an angle from straight up into a unit vector, with the cosine negated because y
        // grows downwards. Zero gives (0, -1), straight up, and 0.9 gives about (0.78, -0.62), up
        // and to the right.
        const juce::Point<float> dir (std::sin (a), -std::cos (a));
        juce::Path tick;
        tick.startNewSubPath (pivot + dir * r0);
        tick.lineTo (pivot + dir * arcRadius);
        stroke (g, tick, major ? 2.0f : 1.1f, light.withAlpha (major ? 0.6f : 0.35f));
    }

    // Second, inner scale for gain reduction.
    juce::Path inner;
    inner.addCentredArc (pivot.x, pivot.y, 150.0f, 150.0f, 0.0f, start + 0.15f, end - 0.15f, true);
    stroke (g, inner, 1.0f, light.withAlpha (0.22f));
    for (int i = 0; i <= 10; ++i)
    {
        // The dots follow the shortened inner arc from -0.75 to 0.75 in steps of 0.15, 10 pixels
        // inside its line.
        const auto a = start + 0.15f + (end - start - 0.3f) * (float) i / 10.0f;
        const juce::Point<float> dir (std::sin (a), -std::cos (a));
        g.setColour (light.withAlpha (0.25f));
        g.fillPath (circle (pivot + dir * 140.0f, 1.6f));
    }

    // Needle with a faint shadow, and its cap.
    const auto needleAngle = 0.22f;
    const juce::Point<float> dir (std::sin (needleAngle), -std::cos (needleAngle));
    juce::Path needle;
    needle.startNewSubPath (pivot);
    // The tip goes 8 pixels past the scale line, so the needle crosses it instead of stopping at
    // it.
    needle.lineTo (pivot + dir * (arcRadius + 8.0f));
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (face.toNearestInt());
        stroke (g, needle, 4.0f, juce::Colour (0x40000000));
        // Only the second stroke is shifted, by 1.5 to the left and 1 up, which leaves the dark
        // stroke showing as a shadow at the other side. The saved state takes back both the shift
        // and the clip.
        g.addTransform (juce::AffineTransform::translation (-1.5f, -1.0f));
        stroke (g, needle, 1.8f, light.withAlpha (0.92f));
    }

    g.setColour (juce::Colour (0xff0d0d0f));
    // This strip covers the face from y = 300 down and has to come after the needle, whose lower
    // end it hides. The cap is then drawn on top of it, around the pivot at y = 330.
    g.fillRect (juce::Rectangle<float> (face.getX(), 300.0f, face.getWidth(), face.getBottom() - 300.0f));
    g.setColour (juce::Colour (0xff202226));
    g.fillPath (circle (pivot, 18.0f));
    stroke (g, circle (pivot, 18.0f), 1.0f, light.withAlpha (0.2f));

    // The optical cell: a small glowing element below the meter.
    paintGlow (g, { 360.0f, 392.0f }, 60.0f, orange.withAlpha (0.35f));
    g.setColour (orange.withAlpha (0.9f));
    g.fillPath (circle ({ 360.0f, 392.0f }, 4.0f));
}

/** VCA bus compressor: the big threshold knob and the gain-reduction ladder. */
void paintGlue (juce::Graphics& g)
{
    paintGround (g, { 280.0f, 200.0f });

    // Brushed faceplate lines.
    juce::Random random (0x676c7565);
    // Every second row gets a line with its own faint alpha between 0.008 and 0.020; the rows
    // between keep the ground's colour.
    for (int y = 0; y < 440; y += 2)
    {
        g.setColour (light.withAlpha (0.008f + random.nextFloat() * 0.012f));
        g.fillRect (0, y, 720, 1);
    }

    // Knob with its scale dots.
    const juce::Point<float> knob (270.0f, 220.0f);
    const auto r = 108.0f;
    for (int i = 0; i <= 10; ++i)
    {
        // The scale sweeps 4.7 radians, about 269 degrees, and leaves its gap at the bottom. The
        // dots are 0.47 apart; the first, middle and last are larger and brighter.
        const auto a = -2.35f + 4.7f * (float) i / 10.0f;
        const juce::Point<float> dir (std::sin (a), -std::cos (a));
        g.setColour (light.withAlpha (i % 5 == 0 ? 0.5f : 0.25f));
        g.fillPath (circle (knob + dir * (r + 24.0f), i % 5 == 0 ? 3.0f : 2.0f));
    }

    // The lit range of the scale, up to the pointer.
    const auto pointer = 0.55f;
    juce::Path range;
    // The arc lies at radius 120, between the knob's edge at 108 and the dots at 132. With the
    // pointer at 0.55 it covers (0.55 + 2.35) / 4.7, or about 62 percent, of the scale.
    range.addCentredArc (knob.x, knob.y, r + 12.0f, r + 12.0f, 0.0f, -2.35f, pointer, true);
    stroke (g, range, 3.0f, orange.withAlpha (0.8f));

    // The shadow is drawn before the body and 8 pixels lower, so the knob covers most of it and a
    // crescent up to 10 pixels deep remains below.
    g.setColour (juce::Colour (0x60000000));
    g.fillPath (circle (knob + juce::Point<float> (0.0f, 8.0f), r + 2.0f));
    juce::ColourGradient body (juce::Colour (0xff2a2c31), knob.x, knob.y - r, juce::Colour (0xff111214), knob.x, knob.y + r, false);
    g.setGradientFill (body);
    g.fillPath (circle (knob, r));
    stroke (g, circle (knob, r), 1.2f, light.withAlpha (0.16f));

    // Knurled skirt and the cap.
    for (int k = 0; k < 72; ++k)
    {
        // The 72 grooves are 5 degrees apart and run from radius 94 to 105. The cap drawn next has
        // radius 90, so it leaves them visible.
        const auto a = (float) k * tau() / 72.0f;
        const juce::Point<float> dir (std::sin (a), -std::cos (a));
        juce::Path groove;
        groove.startNewSubPath (knob + dir * (r - 14.0f));
        groove.lineTo (knob + dir * (r - 3.0f));
        stroke (g, groove, 1.0f, juce::Colour (0x30000000));
    }
    juce::ColourGradient cap (juce::Colour (0xff222428), knob.x, knob.y - 80.0f, juce::Colour (0xff17181b), knob.x, knob.y + 80.0f, false);
    g.setGradientFill (cap);
    g.fillPath (circle (knob, r - 18.0f));
    stroke (g, circle (knob, r - 18.0f), 1.0f, light.withAlpha (0.08f));

    // Uses the same angle as the lit range, so the line on the knob and the end of the orange arc
    // agree.
    const juce::Point<float> dir (std::sin (pointer), -std::cos (pointer));
    juce::Path line;
    // The line runs from radius 30 to 82 and so stays within the cap.
    line.startNewSubPath (knob + dir * 30.0f);
    line.lineTo (knob + dir * (r - 26.0f));
    stroke (g, line, 4.0f, light.withAlpha (0.9f));

    // Gain-reduction meter: a column of segments, the top few lit.
    const juce::Rectangle<float> meter (478.0f, 86.0f, 96.0f, 270.0f);
    g.setColour (juce::Colour (0xff0c0c0e));
    g.fillRoundedRectangle (meter.expanded (10.0f), 12.0f);
    g.setColour (light.withAlpha (0.10f));
    g.drawRoundedRectangle (meter.expanded (10.0f), 12.0f, 1.2f);

    const int segments = 18;
    for (int i = 0; i < segments; ++i)
    {
        // The height of 270 divided by 18 gives a pitch of 15 pixels. Each segment is inset by 3
        // at the top and bottom and is 9 high, so the first one covers y = 89 to 98.
        const auto y = meter.getY() + (float) i * (meter.getHeight() / (float) segments);
        const juce::Rectangle<float> seg (meter.getX() + 22.0f, y + 3.0f, meter.getWidth() - 44.0f, meter.getHeight() / (float) segments - 6.0f);
        // The six segments at the top are lit, fading from an alpha of 0.92 to 0.42 on the way
        // down.
        const auto lit = i < 6;
        g.setColour (lit ? orange.withAlpha (0.92f - (float) i * 0.1f) : light.withAlpha (0.06f));
        g.fillRoundedRectangle (seg, 2.0f);
        // The scale marks beside the segments are longer and brighter at every third one.
        g.setColour (light.withAlpha (i % 3 == 0 ? 0.35f : 0.15f));
        g.fillRect (juce::Rectangle<float> (meter.getX() + 4.0f, y + 7.0f, i % 3 == 0 ? 10.0f : 6.0f, 1.2f));
    }
    paintGlow (g, { meter.getCentreX(), meter.getY() + 40.0f }, 90.0f, orange.withAlpha (0.10f));
}

/** Dynamic resonance suppressor: sharp spectral peaks and the tamed line under them. */
void paintTamer (juce::Graphics& g)
{
    paintGround (g, { 360.0f, 200.0f });
    const juce::Rectangle<float> plot (40.0f, 60.0f, 640.0f, 320.0f);
    paintFrequencyGrid (g, plot);

    // The peaks are drawn from this generator before the texture, so a different number of peaks
    // also changes the texture of both curves.
    juce::Random random (0x74616d65);
    std::vector<std::pair<float, float>> peaks; // position 0..1, height in pixels
    for (int i = 0; i < 9; ++i)
        peaks.push_back ({ 0.12f + 0.8f * random.nextFloat(), 40.0f + 90.0f * random.nextFloat() });

    // There are 721 values, one for each index from 0 to 720, because t = 1 is included.
    std::vector<float> texture (721);
    for (auto& v : texture)
        v = random.nextFloat();

    // The level without any peaks, as a y that grows downwards: it falls from 150 pixels below the
    // plot's top at t = 0 to about 270 at t = 1. The index into the texture is clamped, so a t
    // that rounding pushes past either end does not read outside it. Both curves build on this
    // function, which keeps their texture matching.
    const auto bed = [&] (float t)
    {
        // A pink-ish slope with a little texture.
        const auto i = (size_t) juce::jlimit (0, 720, (int) (t * 720.0f));
        return plot.getY() + 150.0f + 120.0f * t * t + 10.0f * std::sin (t * 31.0f) + 6.0f * texture[i];
    };
    // Subtracts each peak as a bell about 4 pixels wide at its scale of 0.006, so peaks close
    // together add up. The limit keeps high sums at least 6 pixels below the plot's top.
    const auto raw = [&] (float t)
    {
        auto y = bed (t);
        for (auto [x, h] : peaks)
            y -= h * std::exp (-std::pow ((t - x) / 0.006f, 2.0f));
        return juce::jmax (plot.getY() + 6.0f, y);
    };
    // Sits 8 pixels below the bed and keeps 22 percent of each peak, spread over a wider bell. A
    // lone peak of 100 pixels, which stands 100 above the bed in the raw curve, ends up 22 - 8 =
    // 14 above it here.
    const auto tamed = [&] (float t)
    {
        auto y = bed (t) + 8.0f;
        for (auto [x, h] : peaks)
            y -= 0.22f * h * std::exp (-std::pow ((t - x) / 0.02f, 2.0f));
        return y;
    };

    // The raw peaks are so narrow that the default 360 steps would cut off their tips; 1440 steps
    // are less than half a pixel each. The wider bells of the tamed curve get by with half as
    // many.
    const auto rawPath = curve (plot, raw, 1440);
    const auto tamedPath = curve (plot, tamed, 720);

    juce::ColourGradient fill (light.withAlpha (0.10f), 0.0f, plot.getY(), light.withAlpha (0.0f), 0.0f, plot.getBottom(), false);
    g.setGradientFill (fill);
    // The area is filled from a closed copy, then the open curve is stroked, so no line appears
    // along the plot's sides and bottom.
    g.fillPath (closedUnder (rawPath, plot));
    stroke (g, rawPath, 1.1f, light.withAlpha (0.45f));

    juce::ColourGradient warm (orange.withAlpha (0.16f), 0.0f, plot.getY() + 140.0f, orange.withAlpha (0.0f), 0.0f, plot.getBottom(), false);
    g.setGradientFill (warm);
    g.fillPath (closedUnder (tamedPath, plot));
    stroke (g, tamedPath, 2.2f, orange.withAlpha (0.95f));

    // Each suppressed peak: a short downward marker from the peak to the line.
    for (auto [x, h] : peaks)
    {
        const auto px = plot.getX() + x * plot.getWidth();
        // Both curves are evaluated at the exact centre of the peak, so the marker meets them even
        // where a neighbouring peak or the upper limit has moved the line.
        const auto top = raw (x), bottom = tamed (x);
        juce::Path marker;
        marker.startNewSubPath (px, top + 6.0f);
        marker.lineTo (px, bottom - 8.0f);
        const float dashes[] = { 3.0f, 4.0f };
        juce::Path dashed;
        // This call writes the outlines of the dashes, 3 pixels on and 4 off, into `dashed`. The
        // result is therefore filled and not stroked.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, marker, dashes, 2);
        g.setColour (orange.withAlpha (0.45f));
        g.fillPath (dashed);
        g.fillPath (circle ({ px, bottom }, 3.0f));
    }
}

/** Dynamic EQ and de-esser: overlapping bands, one of them moving with the signal. */
void paintSibyl (juce::Graphics& g)
{
    paintGround (g, { 420.0f, 220.0f });
    const juce::Rectangle<float> plot (40.0f, 50.0f, 640.0f, 340.0f);
    paintFrequencyGrid (g, plot);

    // Gains are measured from this line. Since y grows downwards, a gain is subtracted from it, so
    // boosts rise above the line and cuts hang below.
    const auto zero = plot.getCentreY();
    g.setColour (light.withAlpha (0.12f));
    g.fillRect (juce::Rectangle<float> (plot.getX(), zero, plot.getWidth(), 1.0f));

    // Centre and width are fractions of the plot's width, and the gain is in pixels with positive
    // values pointing up.
    struct Band
    {
        float centre, width, gain;
    };
    const Band bands[] = { { 0.14f, 0.09f, 46.0f }, { 0.36f, 0.11f, -34.0f }, { 0.58f, 0.07f, 28.0f } };
    const Band sibilance { 0.80f, 0.05f, -70.0f }; // the de-esser band, dynamic
    // Gives the full gain at the centre and about 37 percent of it one width away. The 28 pixel
    // band at 0.58 has fallen to about 10 pixels at 0.65.
    const auto bell = [] (const Band& b, float t)
    { return b.gain * std::exp (-std::pow ((t - b.centre) / b.width, 2.0f)); };

    for (const auto& b : bands)
    {
        const auto p = curve (plot, [&] (float t)
                              { return zero - bell (b, t); });
        g.setColour (light.withAlpha (0.05f));
        juce::Path area (p);
        // The area is closed along the zero line and not the plot's bottom, so boosts and cuts are
        // both shaded between their curve and zero.
        area.lineTo (plot.getRight(), zero);
        area.lineTo (plot.getX(), zero);
        area.closeSubPath();
        g.fillPath (area);
        stroke (g, p, 1.0f, light.withAlpha (0.25f));
    }

    // The dynamic band: its resting and its deepest shape, and the span between.
    const Band resting { sibilance.centre, sibilance.width, -12.0f };
    // At 2.2 widths from the centre the bell is below 1 percent, about half a pixel of the 70. The
    // shapes can therefore stop there without a visible step.
    const auto from = sibilance.centre - 2.2f * sibilance.width, to = sibilance.centre + 2.2f * sibilance.width;
    const auto deep = curve (
        plot, [&] (float t)
        { return zero - bell (sibilance, t); },
        120, from, to);
    const auto rest = curve (
        plot, [&] (float t)
        { return zero - bell (resting, t); },
        120, from, to);
    // The outline follows the deep curve from left to right and then the resting one back from
    // right to left. Going the same way twice would make the two edges cross.
    juce::Path span (deep);
    for (int i = 120; i >= 0; --i)
    {
        const auto t = from + (to - from) * (float) i / 120.0f;
        span.lineTo (plot.getX() + t * plot.getWidth(), zero - bell (resting, t));
    }
    span.closeSubPath();
    g.setColour (orange.withAlpha (0.12f));
    g.fillPath (span);
    const float dashes[] = { 4.0f, 4.0f };
    juce::Path dashed;
    juce::PathStrokeType (1.2f).createDashedStroke (dashed, rest, dashes, 2);
    g.setColour (orange.withAlpha (0.5f));
    g.fillPath (dashed);
    stroke (g, deep, 1.4f, orange.withAlpha (0.7f));

    // The sum of all bands at this moment, in light.
    const Band moving { sibilance.centre, sibilance.width, -44.0f };
    // The moving gain of -44 lies between the resting -12 and the deepest -70, so the light curve
    // runs through the orange span.
    const auto sum = curve (plot, [&] (float t)
                            {
                                auto y = zero - bell (moving, t);
                                for (const auto& b : bands)
                                    y -= bell (b, t);
                                return y; });
    stroke (g, sum, 2.4f, light.withAlpha (0.92f));

    // Band handles.
    for (const auto& b : bands)
    {
        // Handles are placed at their own band's gain, not on the summed curve. The bands are far
        // enough apart for the two to differ by less than a pixel; bands moved closer together
        // would show a gap.
        const juce::Point<float> p (plot.getX() + b.centre * plot.getWidth(), zero - b.gain);
        g.setColour (juce::Colour (0xff17181b));
        g.fillPath (circle (p, 7.0f));
        stroke (g, circle (p, 7.0f), 1.6f, light.withAlpha (0.8f));
    }
    const juce::Point<float> handle (plot.getX() + moving.centre * plot.getWidth(), zero - moving.gain);
    paintGlow (g, handle, 40.0f, orange.withAlpha (0.3f));
    g.setColour (orange);
    g.fillPath (circle (handle, 7.0f));
}

//==============================================================================
/** The wordmark: OSKEL in bold light, a thin orange bar, AUDIO in medium muted. */
juce::Image renderLogo (const juce::File& fonts)
{
    const auto load = [&] (const char* name)
    {
        juce::MemoryBlock data;
        fonts.getChildFile (name).loadFileAsData (data);
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    };
    const auto bold = load ("Pretendard-Bold.otf");
    const auto medium = load ("Pretendard-Medium.otf");
    // An invalid image is how the caller learns that a font could not be loaded.
    if (bold == nullptr || medium == nullptr)
        return {};

    const auto outline = [] (juce::Typeface::Ptr face, const juce::String& text, float tracking)
    {
        // The height of 100 is only a working size, as the whole line is scaled to fit later.
        // Drawing the words as paths lets the layout use the bounds of the visible shapes instead
        // of the fonts' side spacing.
        juce::Font font (face);
        font = font.withHeight (100.0f).withExtraKerningFactor (tracking);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        juce::Path p;
        glyphs.createPath (p);
        return p;
    };

    // Both words on one baseline (y 0), the bar as tall as the capitals.
    auto first = outline (bold, "OSKEL", 0.0f);
    auto second = outline (medium, "AUDIO", 0.06f);
    // The text stands on y = 0 with its shapes at negative y, so the negated top edge is the
    // height. The gaps and the bar's width derive from it and keep their proportions at any size.
    const auto capHeight = -first.getBounds().getY();
    const auto gap = capHeight * 0.30f, barWidth = capHeight * 0.085f;

    // Moves the first word's visible left edge to x = 0. The bar and the second word are placed
    // one after the other from there, so these three steps depend on their order.
    first.applyTransform (juce::AffineTransform::translation (-first.getBounds().getX(), 0.0f));
    const juce::Rectangle<float> mark (first.getBounds().getRight() + gap, -capHeight, barWidth, capHeight);
    second.applyTransform (juce::AffineTransform::translation (mark.getRight() + gap - second.getBounds().getX(), 0.0f));

    // Scale the line to the full width, keeping 4 pixels clear at the sides,
    // and centre the capitals vertically.
    const auto lineWidth = second.getBounds().getRight();
    // 792 is the image width of 800 less the 4 pixels on each side.
    const auto scale = 792.0f / lineWidth;
    // The steps apply from left to right. With a height of 70 the letters span -70 to 0, and the
    // first move makes that -35 to 35. A scale of 1.2 makes it -42 to 42, and the last move
    // centres it on 117, half of 234, giving 75 to 159.
    const auto place = juce::AffineTransform::translation (0.0f, capHeight / 2.0f).scaled (scale).translated (4.0f, 117.0f);

    // The image starts cleared and has an alpha channel, so the logo keeps a transparent
    // background.
    juce::Image image (juce::Image::ARGB, 800, 234, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (place);
    g.setColour (light);
    g.fillPath (first);
    g.setColour (orange);
    g.fillRoundedRectangle (mark, barWidth * 0.3f);
    g.setColour (muted);
    g.fillPath (second);
    return image;
}

bool writeImage (const juce::Image& image, const juce::File& file, juce::ImageFileFormat& format)
{
    file.getParentDirectory().createDirectory();
    // An output stream opened on an existing file continues at its end, so the old picture has to
    // go first or the new one would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A file that did not open and a format that failed to write are reported alike. The caller
    // gets false and can go on with the next image.
    if (! out.openedOk() || ! format.writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFileName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // Wrong usage ends with 2, which keeps it apart from the 1 returned for missing fonts or
    // failed writes.
    if (argc != 2)
    {
        std::cerr << "usage: ruzaviz_artwork SOURCE_TREE\n";
        return 2;
    }

    // Keeps the framework set up until main returns, so it has to be created before the images and
    // fonts and outlive them.
    juce::ScopedJuceInitialiser_GUI framework;
    // A relative argument is taken from the working directory, while an absolute one replaces it.
    const auto resources = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getChildFile ("resources");

    struct Picture
    {
        const char* file;
        void (*paint) (juce::Graphics&);
        juce::int64 grainSeed;
        int grain;
    };
    // Each picture has its own grain seed, so no two share the same noise pattern. The strength is
    // the largest shift per channel, up to 9 for the dusty one.
    const Picture pictures[] = {
        { "kvdust.jpg", paintDust, 1, 9 },
        { "kv700t.jpg", paintReels, 2, 4 },
        { "kv5l.jpg", paintOptical, 3, 4 },
        { "kvglue.jpg", paintGlue, 4, 4 },
        { "kvtamer.jpg", paintTamer, 5, 3 },
        { "kvsibyl.jpg", paintSibyl, 6, 3 },
    };

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    bool ok = true;

    for (const auto& picture : pictures)
    {
        juce::Image image (juce::Image::RGB, pictureWidth, pictureHeight, true, juce::SoftwareImageType());
        {
            // The inner scope ends the drawing before `addGrain` opens the pixels.
            juce::Graphics g (image);
            picture.paint (g);
        }
        addGrain (image, picture.grain, picture.grainSeed);
        // The write stands to the left of `&&`, so it runs even after an earlier failure and one
        // bad file does not hold back the others.
        ok = writeImage (image, resources.getChildFile ("pictures").getChildFile (picture.file), jpeg) && ok;
    }

    // The logo comes last, so missing fonts still leave the six pictures written.
    const auto logo = renderLogo (resources.getChildFile ("fonts"));
    if (! logo.isValid())
    {
        std::cerr << "the Pretendard fonts are missing under resources/fonts (run tools/subset-fonts.sh)\n";
        return 1;
    }
    juce::PNGImageFormat png;
    ok = writeImage (logo, resources.getChildFile ("logo.png"), png) && ok;

    return ok ? 0 : 1;
}
