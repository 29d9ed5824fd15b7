#include "tuner/MiniKeyboard.h"

#include "tests/tuner/TunerEditorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using editortest::mouseAt;

namespace
{
struct Keyboard
{
    Keyboard()
    {
        keyboard.setSize (508, 64);
        keyboard.onChange = [this] (int m) { reported.push_back (m); };
    }

    void press (int x, int y) { keyboard.mouseDown (mouseAt (keyboard, x, y)); }
    void drag (int x, int y) { keyboard.mouseDrag (mouseAt (keyboard, x, y, true)); }

    MiniKeyboard keyboard;
    std::vector<int> reported;
};

// Centres of some keys at 508 x 64.
constexpr int cX = 36, dX = 109, eX = 181, whiteY = 47;
constexpr int csX = 73, blackY = 13;
} // namespace

TEST (MiniKeyboard, KeyRectanglesAt508By64)
{
    MiniKeyboard keyboard;
    keyboard.setSize (508, 64);

    const struct { int pitchClass, x, y, w, h; } keys[] = {
        { 0, 1, 31, 71, 33 },   { 2, 74, 31, 70, 33 },  { 4, 146, 31, 71, 33 }, { 5, 219, 31, 70, 33 },
        { 7, 291, 31, 71, 33 }, { 9, 364, 31, 70, 33 }, { 11, 436, 31, 71, 33 },
        { 1, 50, 0, 46, 26 },   { 3, 122, 0, 46, 26 },  { 6, 267, 0, 46, 26 },   { 8, 340, 0, 46, 26 },
        { 10, 412, 0, 46, 26 },
    };

    for (const auto& k : keys)
        EXPECT_EQ (keyboard.getKeyBounds (k.pitchClass), juce::Rectangle<int> (k.x, k.y, k.w, k.h))
            << "pitch class " << k.pitchClass;
}

TEST (MiniKeyboard, HitTestFindsKeysAndGaps)
{
    MiniKeyboard keyboard;
    keyboard.setSize (508, 64);

    const struct { int x, y, expected; } points[] = {
        { 1, 31, 0 },    { 71, 63, 0 },    // first and last pixel of C
        { 0, 40, -1 },   { 72, 40, -1 },   { 73, 40, -1 }, { 74, 40, 2 }, // gap between C and D
        { 71, 64, -1 },  { 507, 40, -1 },  // below and right of the keys
        { 60, 28, -1 },  { 60, 30, -1 },   { 60, 26, -1 }, { 60, 25, 1 }, { 60, 31, 0 }, // between the rows
        { 50, 0, 1 },    { 95, 25, 1 },    { 96, 10, -1 }, { 49, 10, -1 }, // edges of C#
        { 120, 10, -1 }, { 122, 10, 3 },   { 300, 10, 6 }, { 345, 20, 8 }, { 457, 5, 10 }, { 458, 5, -1 },
        { 250, 10, -1 }, // no black key between E and F
        { 480, 50, 11 },
    };

    for (const auto& p : points)
        EXPECT_EQ (keyboard.keyIndexAt ({ p.x, p.y }), p.expected) << p.x << ", " << p.y;
}

TEST (MiniKeyboard, ReadOnlyIgnoresPressAndDrag)
{
    Keyboard k;
    k.keyboard.mask = 1; // C only: both a set and a clear would show
    k.press (cX, whiteY);
    k.drag (dX, whiteY);
    k.press (eX, whiteY);
    k.drag (csX, blackY);

    EXPECT_EQ (k.keyboard.mask, 1);
    EXPECT_TRUE (k.reported.empty());
}

TEST (MiniKeyboard, PressOnLitKeyClearsAndDragClearsTheKeysPassed)
{
    Keyboard k;
    k.keyboard.editable = true;

    k.press (cX, whiteY);
    k.drag (cX + 5, whiteY); // still on C
    k.drag (dX, whiteY);
    k.drag (78, 28);         // the gap between the rows
    k.drag (eX, whiteY);
    k.drag (cX, whiteY);     // back over C, already clear

    EXPECT_EQ (k.reported, (std::vector<int> { 4095 - 1, 4095 - 1 - 4, 4095 - 1 - 4 - 16 }));
    EXPECT_EQ (k.keyboard.mask, 4095 - 1 - 4 - 16);
    EXPECT_FALSE (k.keyboard.dragSets);
}

TEST (MiniKeyboard, PressOnUnlitKeySetsAndDragSetsTheKeysPassed)
{
    Keyboard k;
    k.keyboard.editable = true;
    k.keyboard.mask = 1 << 1; // only C#

    k.press (cX, whiteY);
    k.drag (csX, blackY); // lit already
    k.drag (dX, whiteY);

    EXPECT_EQ (k.reported, (std::vector<int> { 2 | 1, 2 | 1 | 4 }));
    EXPECT_TRUE (k.keyboard.dragSets);
}

TEST (MiniKeyboard, GapsKeepTheLastDragMode)
{
    // Before any accepted press the drag sets keys.
    Keyboard fresh;
    fresh.keyboard.editable = true;
    fresh.keyboard.mask = 0;
    fresh.press (72, whiteY); // gap: nothing
    fresh.drag (dX, whiteY);
    EXPECT_EQ (fresh.reported, std::vector<int> { 4 });

    // A press in a gap keeps the clearing mode of the press before it.
    Keyboard k;
    k.keyboard.editable = true;
    k.press (cX, whiteY); // clears C, mode: clear
    k.press (60, 28);     // gap between the rows
    k.drag (eX, whiteY);
    EXPECT_EQ (k.reported, (std::vector<int> { 4094, 4094 - 16 }));
}

TEST (MiniKeyboard, LastLitKeyCanBeCleared)
{
    Keyboard k;
    k.keyboard.editable = true;
    k.keyboard.mask = 1 << 11;
    k.press (480, 50);

    EXPECT_EQ (k.keyboard.mask, 0);
    EXPECT_EQ (k.reported, std::vector<int> { 0 });
}

TEST (MiniKeyboard, KeysArePaintedByStateAndEditability)
{
    Keyboard k;
    k.keyboard.mask = (1 << 0) | (1 << 4) | (1 << 7); // C, E, G

    const auto accent = juce::Colour (0xffffb627);
    const auto unlitWhite = juce::Colour (0xff23272f);
    const auto unlitBlack = juce::Colour (0xff212326); // 0xff14161a brightened by 0.06, channels truncated
    const auto outline = juce::Colour (0xff2e333d);

    const auto readOnly = editortest::render (k.keyboard);
    // Translucent pixels lose a little in premultiplied storage.
    const auto dimmed = readOnly.getPixelAt (cX, whiteY);
    EXPECT_EQ (dimmed.getAlpha(), 140);
    EXPECT_NEAR (dimmed.getRed(), accent.getRed(), 2);
    EXPECT_NEAR (dimmed.getGreen(), accent.getGreen(), 2);
    EXPECT_NEAR (dimmed.getBlue(), accent.getBlue(), 2);
    EXPECT_EQ (readOnly.getPixelAt (dX, whiteY), unlitWhite);
    EXPECT_EQ (readOnly.getPixelAt (csX, blackY), unlitBlack);
    EXPECT_EQ (readOnly.getPixelAt (74, whiteY), outline);          // left edge of unlit D
    EXPECT_EQ (readOnly.getPixelAt (73, whiteY).getAlpha(), 0);     // the gap shows what is behind
    EXPECT_EQ (readOnly.getPixelAt (60, 28).getAlpha(), 0);

    k.keyboard.editable = true;
    const auto editable = editortest::render (k.keyboard);
    EXPECT_EQ (editable.getPixelAt (cX, whiteY), accent);
    EXPECT_EQ (editable.getPixelAt (1, whiteY), accent);            // lit keys have no outline
    EXPECT_EQ (editable.getPixelAt (291, whiteY), accent);
    EXPECT_EQ (editable.getPixelAt (dX, whiteY), unlitWhite);
}

TEST (MiniKeyboard, WritingTheMaskFromOutsideReportsNothing)
{
    Keyboard k;
    k.keyboard.editable = true;
    k.keyboard.mask = 5;
    EXPECT_TRUE (k.reported.empty());

    // The next press works from the written mask.
    k.press (dX, whiteY);
    EXPECT_EQ (k.reported, std::vector<int> { 1 });
}
