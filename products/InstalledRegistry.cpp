#include "products/InstalledRegistry.h"

#include "files/FileReplace.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "text/JsonText.h"

#include <mutex>

namespace
{
// The install worker and a removal on the message thread can both write the
// registry; their read-change-write must not interleave.
std::mutex registryMutex;

juce::String overrideFolderText()
{
    return platform::environmentVariable ("OSKEL_VST3_DIR");
}

// The registry is a few hundred bytes and is read for every card on every refresh.
constexpr size_t maxRegistryBytes = 1 << 20;

/** A registry that is not a regular file (a FIFO, a device, a folder) or is far too
    large counts as unreadable: it must neither stall a refresh nor fill the memory. */
platform::FileRead readRegistryText (const juce::File& file, juce::String& text)
{
    juce::MemoryBlock data;
    auto result = platform::readRegularFile (file, maxRegistryBytes, data);
    text = result == platform::FileRead::read ? data.toString() : juce::String();
    return result;
}
} // namespace

juce::File vst3Folder()
{
    auto text = overrideFolderText();
    if (text.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    return platform::defaultVst3Folder();
}

juce::File bundleFile (const Product& product)
{
    // An unknown folder (no home folder) must not turn into the root of the file system.
    auto folder = vst3Folder();
    return folder == juce::File() ? juce::File() : folder.getChildFile (product.name + ".vst3");
}

juce::File installedRegistryFile()
{
    if (overrideFolderText().isNotEmpty())
        return vst3Folder().getParentDirectory().getChildFile ("installed.json");
    return platform::defaultRegistryFile();
}

juce::String installedVersion (const juce::String& productId)
{
    auto product = findProduct (productId);
    if (! product.has_value() || ! bundleFile (*product).isDirectory())
        return {};

    juce::String text;
    readRegistryText (installedRegistryFile(), text);
    auto registry = jsontext::parse (text);
    auto* object = registry.getDynamicObject();
    auto version = object != nullptr ? object->getProperty (juce::Identifier (productId)).toString() : juce::String();
    return version.isEmpty() ? juce::String ("?") : version;
}

juce::StringArray installedVersions (const juce::StringArray& productIds)
{
    juce::StringArray versions;
    juce::var registry;
    bool read = false;
    for (auto& id : productIds)
    {
        auto product = findProduct (id);
        if (! product.has_value() || ! bundleFile (*product).isDirectory())
        {
            versions.add ({});
            continue;
        }
        if (! read)
        {
            juce::String text;
            readRegistryText (installedRegistryFile(), text);
            registry = jsontext::parse (text);
            read = true;
        }
        auto* object = registry.getDynamicObject();
        auto version = object != nullptr ? object->getProperty (juce::Identifier (id)).toString() : juce::String();
        versions.add (version.isEmpty() ? juce::String ("?") : version);
    }
    return versions;
}

void recordInstalledVersion (const juce::String& productId, const juce::String& version)
{
    if (productId.isEmpty())
        return;

    const std::lock_guard<std::mutex> guard (registryMutex);

    auto file = installedRegistryFile();
    if (file == juce::File())
        return;
    file.getParentDirectory().createDirectory();

    juce::String text;
    // One failed read must not erase every recorded version: only content that
    // was actually read, and is not an object, is replaced.
    if (readRegistryText (file, text) == platform::FileRead::unreadable)
        return;

    // The framework counts arrays as objects too; only a real object is kept.
    auto parsed = jsontext::parse (text);
    juce::DynamicObject::Ptr object (parsed.getDynamicObject());
    if (object == nullptr)
        object = new juce::DynamicObject();

    const juce::Identifier member (productId);
    if (version.isNotEmpty())
        object->setProperty (member, version);
    else
        object->removeProperty (member);

    files::replaceFileContent (file, jsontext::toSingleLine (juce::var (object.get())), false);
}
