/*
 * Collects a whole render in memory as one mono signal, then turns it into a PNG in a single pass.
 * Blocks must be added in playing order, since a sample's position in the store is its only time
 * stamp. Writing draws the image first, with one windowed FFT per pixel column and one
 * interpolated frequency per pixel row. The plot and the scale beside it take their colours from
 * the same mapping, so they agree for any floor and top.
 */
#pragma once

// A spectrogram picture of a render: log-frequency axis from 20 Hz to 20 kHz with labelled
// octaves, time in seconds, colour by level in dB, with a scale.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <vector>

namespace render
{
class SpectrogramBuilder
{
public:
    /** A picture whose colours span floor to top dB (a full-scale sine reads 0 dB). */
    explicit SpectrogramBuilder (double sampleRate, float floor = -110.0f, float top = 0.0f)
        : rate (sampleRate)
        , floorDb (floor)
        , topDb (top)
    {
    }

    /** Adds a block (its channels averaged). */
    void add (const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                sum += block.getSample (ch, i);
            // The max avoids dividing by zero: a block without channels adds silence of its own
            // length and so keeps later blocks in time.
            samples.push_back (sum / (float) std::max (1, block.getNumChannels()));
        }
    }

    /** Draws the picture and writes it as PNG over `file`; the stream's result says why not. */
    juce::Result write (const juce::File& file, int width, int height) const
    {
        const auto image = draw (width, height);
        juce::FileOutputStream out (file);
        if (out.openedOk())
        {
            // JUCE opens an existing file positioned at its end, so without the rewind and
            // truncate the picture would land after the old contents.
            out.setPosition (0);
            out.truncate();
        }
        juce::PNGImageFormat png;
        if (out.openedOk() && ! png.writeImageToStream (image, out))
            return juce::Result::fail ("the PNG encoder failed");
        // Flushing first lets the status include a failure in the last buffered bytes; after a
        // failed open it carries the open error.
        out.flush();
        return out.getStatus();
    }

    static constexpr double lowestHz = 20.0, highestHz = 20000.0;

    /** The colour for a level: black through violet and orange to pale yellow. */
    juce::Colour colourFor (float db) const
    {
        // Levels outside the range clamp to the end colours. The floor must differ from the top,
        // or this divides by zero.
        const float t = juce::jlimit (0.0f, 1.0f, (db - floorDb) / (topDb - floorDb));
        static const juce::Colour stops[] = { juce::Colour (0, 0, 4),      juce::Colour (40, 11, 84),
                                              juce::Colour (101, 21, 110), juce::Colour (159, 42, 99),
                                              juce::Colour (212, 72, 66),  juce::Colour (245, 125, 21),
                                              juce::Colour (250, 193, 39), juce::Colour (252, 255, 164) };
        const float position = t * 7.0f;
        // Eight stops make seven segments. With the default range, -55 dB gives t = 0.5 and
        // position 3.5, halfway between stops 3 and 4. At t = 1 the cap at 6 keeps index + 1
        // inside the table.
        const int index = std::min (6, (int) position);
        return stops[index].interpolatedWith (stops[index + 1], position - (float) index);
    }

private:
    juce::Image draw (int width, int height) const
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (18, 16, 26));

        // The margins hold the frequency labels, scale, title and time axis, so a plot area needs
        // a width above 180 and a height above 84.
        const juce::Rectangle<int> plot (70, 36, width - 70 - 110, height - 36 - 48);
        const double seconds = (double) samples.size() / rate;

        // Spectrum per column.
        constexpr int order = 12, size = 1 << order;
        juce::dsp::FFT fft (order);
        // Normalising stays off because the division by size * 0.25 below counts on the plain Hann
        // gain.
        juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
        // JUCE's real transform works in place and needs twice the FFT size.
        std::vector<float> frame (2 * size);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int x = 0; x < plot.getWidth(); ++x)
        {
            // The window is centred on the column's middle: with 480000 samples over 1000 columns,
            // column 0 centres on sample 240.
            const auto centre = (long) ((x + 0.5) / plot.getWidth() * (double) samples.size());
            // Clears the previous column's magnitudes, and leaves zeros wherever the window
            // reaches past either end of the signal.
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int k = 0; k < size; ++k)
            {
                const long index = centre - size / 2 + k;
                if (index >= 0 && index < (long) samples.size())
                    frame[(size_t) k] = samples[(size_t) index];
            }
            window.multiplyWithWindowingTable (frame.data(), (size_t) size);
            fft.performFrequencyOnlyForwardTransform (frame.data());

            for (int y = 0; y < plot.getHeight(); ++y)
            {
                // Row 0 is the highest frequency. Halfway up, the pitch is 20 * sqrt(1000), about
                // 632 Hz, which at 48 kHz is bin 53.97, so the level lies almost wholly on bin 54.
                const double fraction = 1.0 - (y + 0.5) / plot.getHeight();
                const double hz = lowestHz * std::pow (highestHz / lowestHz, fraction);
                const double bin = hz * size / rate;
                const int b = (int) bin;
                float magnitude = 0.0f;
                // Rows close to or above half the sample rate have no bin pair to read; they keep
                // zero magnitude and get the floor colour.
                if (b + 1 < size / 2)
                    magnitude = (float) (frame[(size_t) b] + (frame[(size_t) b + 1] - frame[(size_t) b]) * (bin - b));
                // A full-scale sine reads 0 dB (Hann window: coherent gain one half).
                const float db = magnitude > 0.0f ? 20.0f * std::log10 (magnitude / (size * 0.25f)) : floorDb;
                pixels.setPixelColour (plot.getX() + x, plot.getY() + y, colourFor (db));
            }
        }

        // Axes and labels.
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.drawRect (plot.expanded (1));
        g.setFont (juce::FontOptions (13.0f));
        // The standard octave centres, plus both ends of the axis.
        for (double hz : { 20.0, 31.5, 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 20000.0 })
        {
            // The inverse of the row-to-frequency mapping above; change both together or the grid
            // lines drift off the picture.
            const int y = plot.getBottom() - (int) std::round (std::log (hz / lowestHz) /
                                                               std::log (highestHz / lowestHz) * plot.getHeight());
            g.setColour (juce::Colours::white.withAlpha (0.25f));
            g.drawHorizontalLine (y, (float) plot.getX(), (float) plot.getRight());
            g.setColour (juce::Colours::white.withAlpha (0.85f));
            const auto label = hz >= 1000.0 ? juce::String (juce::roundToInt (hz / 1000.0)) + "k"
                                            : juce::String (hz, hz < 100.0 && hz != std::floor (hz) ? 1 : 0);
            g.drawText (label, 0, y - 8, plot.getX() - 8, 16, juce::Justification::centredRight);
        }
        g.drawText ("Hz", 0, plot.getY() - 26, plot.getX() - 8, 16, juce::Justification::centredRight);

        const double step = seconds <= 2.0 ? 0.25 : seconds <= 10.0 ? 1.0 : seconds <= 60.0 ? 5.0 : 30.0;
        // The small tolerance keeps the last tick when rounding puts the length just under a whole
        // step.
        for (double t = 0.0; t <= seconds + 1e-9; t += step)
        {
            // With no samples the length is zero; the max then avoids 0 / 0 and the single tick
            // sits at the left edge.
            const int x = plot.getX() + (int) std::round (t / std::max (seconds, 1e-9) * plot.getWidth());
            g.drawVerticalLine (x, (float) plot.getBottom(), (float) plot.getBottom() + 5.0f);
            g.drawText (juce::String (t, step < 1.0 ? 2 : 0) + " s", x - 30, plot.getBottom() + 8, 60, 16,
                        juce::Justification::centred);
        }
        g.drawText ("time", plot.getX(), plot.getBottom() + 26, plot.getWidth(), 16, juce::Justification::centred);

        g.setFont (juce::FontOptions (15.0f, juce::Font::bold));
        g.drawText ("Kestrune render - spectrogram", plot.getX(), 8, plot.getWidth(), 20,
                    juce::Justification::centredLeft);

        // Colour scale.
        const juce::Rectangle<int> bar (plot.getRight() + 24, plot.getY(), 18, plot.getHeight());
        for (int y = 0; y < bar.getHeight(); ++y)
        {
            const float db = topDb - (topDb - floorDb) * (float) y / (float) bar.getHeight();
            g.setColour (colourFor (db));
            g.fillRect (bar.getX(), bar.getY() + y, bar.getWidth(), 1);
        }
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.drawRect (bar.expanded (1));
        g.setFont (juce::FontOptions (12.0f));
        // Labels step down from the top, so the default range ends at -100 dB and the floor of
        // -110 has none.
        for (float db = topDb; db >= floorDb; db -= 20.0f)
        {
            const int y = bar.getY() + (int) std::round ((topDb - db) / (topDb - floorDb) * bar.getHeight());
            g.drawText (juce::String ((int) db) + " dB", bar.getRight() + 4, y - 7, 60, 14,
                        juce::Justification::centredLeft);
        }
        return image;
    }

    // Must match the rate of the added blocks, as both the time axis and the bin positions are
    // derived from it.
    double rate;
    float floorDb, topDb;
    std::vector<float> samples;
};
} // namespace render
