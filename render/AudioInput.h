#pragma once

// The render tool's audio input: a file in any format the tool registers (WAV and AIFF),
// opened and checked before anything is rendered. A file is used whole or not at all: its
// chunks must lie inside it, its header must describe audio the tool can read, and every
// sample it declares must be there (read once through before the render). Each refusal is
// a Failure with exit code 4 and one line naming the file, the format and the reason.

#include "Errors.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace render
{
namespace input
{
// The rates a file may declare: anything outside is a broken header, not audio.
constexpr double lowestRate = 1000.0, highestRate = 768000.0;
/** The most channels an input may declare (a frame must fit in one of the readers' steps). */
constexpr int maxChannels = 64;

/** The most markers and comments an AIFF input may hold, all chunks together: the format's
    reader turns each into several named values, at a cost that a file of a megabyte filled
    with them stretches to seconds. The tool uses none of them. */
constexpr int maxMarkersAndComments = 4096;

/** The reader's stream, which remembers whether a read ever came back short: the file
    ended before the bytes its header promised. */
class WatchedStream final : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> sourceIn)
        : source (std::move (sourceIn))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        cameShort = cameShort || got < bytes;
        return got;
    }

    bool cameShort = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

/** How many entries the AIFF marker (MARK) or comment (COMT) chunk whose count `stream` is
    at holds, or -1 when one of them does not end before `end`. The format's reader reads as
    many entries as the count says, whatever the chunk's length: a count of thousands in a
    few bytes would make it loop and copy texts from far beyond the chunk. Each entry takes at
    least 8 bytes, so this walk is as short as the chunk. */
inline int entriesInside (juce::InputStream& stream, juce::int64 end, bool markers)
{
    // A marker: identifier, position, then its name as a Pascal string padded to even length;
    // a comment: time stamp, marker, then its text's length and the text, padded.
    const int lengthBytes = markers ? 1 : 2;
    const int count = (juce::uint16) stream.readShortBigEndian();
    // Counted here, not taken from the stream, which stops at the end of the file.
    auto at = stream.getPosition();
    for (int i = 0; i < count; ++i)
    {
        if (at + 6 + lengthBytes > end)
            return -1;
        stream.setPosition (at + 6);
        const int text = markers ? (juce::uint8) stream.readByte() : (juce::uint16) stream.readShortBigEndian();
        at += 6 + lengthBytes + text + (markers ? 1 - (text & 1) : (text & 1));
        if (at > end)
            return -1;
    }
    return count;
}

/** Why the RIFF/RF64 (little-endian) or FORM (big-endian) chunk list of `stream` does not
    fit the file, or an empty string when every chunk lies inside it; `container` becomes
    the kind of file the layout says it is. Other layouts are left to the formats' readers.
    The check comes first because the readers size buffers from the lengths chunks declare. */
inline std::string chunkProblem (juce::InputStream& stream, juce::String& container)
{
    // The readers start where this leaves the stream: at the start, whatever it finds.
    struct Rewind
    {
        juce::InputStream& stream;
        ~Rewind() { stream.setPosition (0); }
    } rewind{ stream };

    const auto total = stream.getTotalLength();
    char id[4] = {};
    if (total < 12 || stream.read (id, 4) != 4)
        return {};
    const auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };
    const bool rf64 = is ("RF64"), form = is ("FORM");
    if (! (is ("RIFF") || rf64 || form))
        return {};
    container = form ? "AIFF file" : "WAV file";

    std::string problem;
    juce::int64 position = 12;
    int markersAndComments = 0;
    while (problem.empty() && position + 8 <= total)
    {
        stream.setPosition (position);
        if (stream.read (id, 4) != 4)
            break;
        const auto length = (juce::int64) (juce::uint32) (form ? stream.readIntBigEndian() : stream.readInt());
        // An RF64 file keeps the data chunk's real length elsewhere (its ds64 chunk); the
        // full read below finds a short one.
        if (rf64 && is ("data") && length == 0xffffffff)
            break;
        // The format chunk's channel count is checked before JUCE reads the header: its WAV
        // reader names every channel, and past 128 channels the names run out of JUCE's
        // channel types. The tool reads at most 64 channels.
        if ((form ? is ("COMM") : is ("fmt ")) && length >= 4)
        {
            if (! form)
                stream.readShort(); // the WAV format tag comes first
            const int channels = (juce::uint16) (form ? stream.readShortBigEndian() : stream.readShort());
            if (channels > maxChannels)
                problem = "it declares " + std::to_string (channels) + " channels";
        }
        if (problem.empty() && length > total - position - 8)
        {
            std::string name (id, 4);
            for (auto& c : name) // shown as text, whatever the bytes are
                c = c >= ' ' && c <= '~' ? c : '?';
            problem = is ("data") || is ("SSND") ? "the file is truncated (its audio data ends early)"
                                                 : "its '" + name + "' chunk runs past the end of the file";
        }
        if (problem.empty() && form && (is ("MARK") || is ("COMT")))
        {
            const int count = entriesInside (stream, position + 8 + length, is ("MARK"));
            if (count < 0)
                problem = "its '" + std::string (id, 4) + "' chunk declares more entries than it holds";
            else if ((markersAndComments += count) > maxMarkersAndComments)
                problem = "it holds more than " + std::to_string (maxMarkersAndComments) + " markers and comments";
        }
        // Chunks start on even offsets, as the formats' readers step over them.
        position += 8 + length;
        position += form ? (position & 1) : (length & 1);
    }
    return problem;
}

/** Reads every sample `reader` declares, into a small buffer that is thrown away, and
    refuses the file when any was missing. */
inline void readThrough (juce::AudioFormatReader& reader, WatchedStream& watch, const std::string& name)
{
    constexpr int block = 4096;
    juce::AudioBuffer<float> scratch ((int) reader.numChannels, block);
    watch.cameShort = false;
    for (juce::int64 start = 0; start < reader.lengthInSamples && ! watch.cameShort; start += block)
        reader.read (&scratch, 0, (int) std::min<juce::int64> (block, reader.lengthInSamples - start), start, true,
                     true);
    if (watch.cameShort)
        throw Failure (4, "cannot read input '" + name + "' (" + reader.getFormatName().toStdString() +
                              "): the file is truncated (its audio data ends early)");
}
/** Opens `stream` (the bytes of the file `name`) with the formats registered in `formats`,
    checks it and reads it through once. The reader returned reads from the same stream. */
inline std::unique_ptr<juce::AudioFormatReader>
open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    const auto refuse = [&] (const juce::String& format, const std::string& reason)
    { return Failure (4, "cannot read input '" + name.toStdString() + "' (" + format.toStdString() + "): " + reason); };

    juce::StringArray known;
    for (auto* format : formats)
        known.add (format->getFormatName().upToFirstOccurrenceOf (" ", false, false));

    auto watched = std::make_unique<WatchedStream> (std::move (stream));
    auto* watch = watched.get();
    juce::String container = "audio file";
    if (const auto problem = chunkProblem (*watch, container); ! problem.empty())
        throw refuse (container, problem);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (watched)));
    if (reader == nullptr && container != "audio file")
        throw refuse (container, "its header describes no audio the tool can read");
    if (reader == nullptr)
        throw refuse (container, "not a " + known.joinIntoString (" or ").toStdString() + " file the tool can read");
    const auto format = reader->getFormatName();

    if (reader->numChannels == 0)
        throw refuse (format, "it declares no channels");
    if (reader->lengthInSamples <= 0)
        throw refuse (format, "it holds no audio");
    if (! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate))
        throw refuse (format, "its sample rate " + juce::String (reader->sampleRate).toStdString() + " Hz is outside " +
                                  juce::String (lowestRate).toStdString() + " to " +
                                  juce::String (highestRate).toStdString() + " Hz");
    const auto bits = reader->bitsPerSample;
    if (! (bits == 8 || bits == 16 || bits == 24 || bits == 32) || (reader->usesFloatingPointData && bits != 32))
        throw refuse (format, std::to_string (bits) + "-bit " + (reader->usesFloatingPointData ? "float" : "integer") +
                                  " samples are not a kind the tool reads (8, 16, 24 or 32-bit integer, 32-bit float)");
    // The readers decode at most a few kilobytes per step; a frame must fit in one.
    if (reader->numChannels > maxChannels)
        throw refuse (format, "it declares " + std::to_string (reader->numChannels) + " channels");
    readThrough (*reader, *watch, name.toStdString());
    return reader;
}

} // namespace input
} // namespace render
