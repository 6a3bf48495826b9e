// A small VST3 host of the tests' own: loads the plug-in bundle it is given, makes an
// instance, processes one block of audio and says whether the output is finite.
// Prints one line; exits 0 only when all of that worked.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::printf ("usage: ruzaviz_vst3_host BUNDLE.vst3\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (argv[1]));
    if (found.isEmpty())
    {
        std::printf ("no plug-in found\n");
        return 1;
    }

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        std::printf ("no instance: %s\n", error.toRawUTF8());
        return 1;
    }

    instance->prepareToPlay (sampleRate, blockSize);
    const auto channels = juce::jmax (1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f));
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    instance->releaseResources();

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
            {
                std::printf ("output not finite\n");
                return 1;
            }
    std::printf ("%s: %d channels, %d samples processed, output finite\n", found[0]->name.toRawUTF8(), channels, blockSize);
    return 0;
}
