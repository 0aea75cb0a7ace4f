// Text on Windows, each layer on its own, so that a missing text in the editor points at the
// layer that lost it: DirectWrite alone (the system's fonts, a font's tables, a glyph's
// outline), then JUCE's text path above it (the typeface JUCE picks, HarfBuzz's glyphs and
// outlines, a string drawn by JUCE's software renderer into an image).

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <d2d1.h>
#include <dwrite.h>
#include <windows.h>

#include <string>

namespace
{
// Holds one COM reference and gives it back at the end of the scope, also when an ASSERT leaves
// the test early. Each one here is filled at most once and not copied: operator& hands out the raw
// pointer without releasing what it held, and a copy would release the same reference twice.
template <typename Interface>
struct Released
{
    Interface* p = nullptr;
    ~Released()
    {
        if (p != nullptr)
            p->Release();
    }
    // Lets a call that wants the address of an interface pointer take the holder itself, as in
    // &font, and write straight into p.
    Interface** operator&() { return &p; }
    Interface* operator->() const { return p; }
};

// Counts the figures of a glyph outline as DirectWrite hands them over.
struct FigureCounter final : public IDWriteGeometrySink
{
    int figures = 0, segments = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on the test's stack, so its lifetime is the scope's: the reference count is a
    // constant and Release deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void STDMETHODCALLTYPE SetFillMode (D2D1_FILL_MODE) override {}
    void STDMETHODCALLTYPE SetSegmentFlags (D2D1_PATH_SEGMENT) override {}
    void STDMETHODCALLTYPE BeginFigure (D2D1_POINT_2F, D2D1_FIGURE_BEGIN) override { ++figures; }
    // The count n is of segments in one call, so a batch of 3 lines and a batch of 2 curves make
    // 5. The start point given to BeginFigure is no segment.
    void STDMETHODCALLTYPE AddLines (const D2D1_POINT_2F*, UINT32 n) override { segments += (int) n; }
    void STDMETHODCALLTYPE AddBeziers (const D2D1_BEZIER_SEGMENT*, UINT32 n) override { segments += (int) n; }
    void STDMETHODCALLTYPE EndFigure (D2D1_FIGURE_END) override {}
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
};

// One usable outline from any of these is enough; a family the system lacks is skipped and not
// held against the test.
const wchar_t* const families[] = { L"Verdana", L"Tahoma", L"Bitstream Vera Sans", L"DejaVu Sans" };
} // namespace

TEST (DirectWrite, FindsAFontAndDrawsAGlyphOutline)
{
    Released<IDWriteFactory> factory;
    ASSERT_EQ (DWriteCreateFactory (DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                    reinterpret_cast<IUnknown**> (&factory)),
               S_OK);
    Released<IDWriteFontCollection> fonts;
    ASSERT_EQ (factory->GetSystemFontCollection (&fonts, FALSE), S_OK);
    std::cout << "system font families: " << fonts->GetFontFamilyCount() << "\n";

    int drawn = 0;
    for (const auto* name : families)
    {
        UINT32 index = 0;
        BOOL exists = FALSE;
        fonts->FindFamilyName (name, &index, &exists);
        std::wcout << L"  " << name << (exists ? L": found" : L": not there") << L"\n";
        if (! exists)
            continue;

        Released<IDWriteFontFamily> family;
        Released<IDWriteFont> font;
        Released<IDWriteFontFace> face;
        ASSERT_EQ (fonts->GetFontFamily (index, &family), S_OK);
        ASSERT_EQ (family->GetFirstMatchingFont (DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                                 DWRITE_FONT_STYLE_NORMAL, &font),
                   S_OK);
        ASSERT_EQ (font->CreateFontFace (&face), S_OK);

        const void* table = nullptr;
        UINT32 size = 0;
        void* context = nullptr;
        BOOL hasTable = FALSE;
        // A font without this table still gives S_OK and reports FALSE in hasTable, so the absence
        // is printed but fails nothing. A table that was found must go back through the same face
        // with its context.
        EXPECT_EQ (
            face->TryGetFontTable (DWRITE_MAKE_OPENTYPE_TAG ('c', 'm', 'a', 'p'), &table, &size, &context, &hasTable),
            S_OK);
        std::cout << "    cmap table: " << (hasTable ? std::to_string (size) + " bytes" : "none") << "\n";
        if (hasTable)
            face->ReleaseFontTable (context);

        const UINT32 codePoint = '0';
        UINT16 glyph = 0;
        ASSERT_EQ (face->GetGlyphIndices (&codePoint, 1, &glyph), S_OK);
        FigureCounter outline;
        EXPECT_EQ (face->GetGlyphRunOutline (64.0f, &glyph, nullptr, nullptr, 1, FALSE, FALSE, &outline), S_OK);
        std::cout << "    glyph of '0': " << glyph << ", outline " << outline.figures << " figures, "
                  << outline.segments << " segments\n";
        // Glyph 0 is what a font gives for a character it lacks, and it often has an outline of
        // its own, so segments alone would not prove that '0' was found.
        if (glyph != 0 && outline.segments > 0)
            ++drawn;
    }
    EXPECT_GT (drawn, 0) << "DirectWrite drew no outline of any font asked for";
}

TEST (JuceText, TheDefaultFontHasGlyphsAndTheSoftwareRendererDrawsThem)
{
    // Declared first so that it is destroyed last, after the font, the typeface and the image that
    // rely on JUCE being set up.
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Font font (juce::FontOptions (16.0f));
    const auto typeface = font.getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    std::cout << "default typeface: " << typeface->getName() << " / " << typeface->getStyle() << ", ascent "
              << font.getAscent() << ", descent " << font.getDescent() << "\n";

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "0.00 dB", 0.0f, 20.0f);
    // One glyph for each character, the space included: four for "0.00", one space, two for "dB".
    ASSERT_EQ (glyphs.getNumGlyphs(), 7);
    int outlined = 0;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        juce::Path path;
        glyph.createPath (path);
        std::cout << "  glyph '" << juce::String::charToString (glyph.getCharacter()) << "' bounds "
                  << path.getBounds().toString() << "\n";
        if (! glyph.isWhitespace() && ! path.isEmpty())
            ++outlined;
    }
    // The 7 glyphs less the space; the decimal point has an outline too and counts.
    EXPECT_EQ (outlined, 6);

    // The software image type is named outright, so the drawing does not depend on the platform's
    // default image type. The flag true clears the image at the start.
    juce::Image image (juce::Image::RGB, 120, 30, true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics before the pixels are read, so no drawing is still
        // pending then.
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("0.00 dB", image.getBounds(), juce::Justification::centred);
    }
    int lit = 0;
    // All 120 x 30 = 3600 pixels are looked at. Black ground counts 0, and so do faint
    // anti-aliased edges at half brightness or below.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            lit += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    std::cout << "lit pixels of \"0.00 dB\": " << lit << "\n";
    EXPECT_GT (lit, 40);
}
