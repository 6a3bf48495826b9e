#include "products/InstalledRegistry.h"

#include "files/FileReplace.h"
#include "platform/Environment.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"
#include "text/JsonText.h"
#include "text/Utf8.h"

#include <cstring>

#include <mutex>

namespace products
{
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
    large counts as unreadable: it must neither stall a refresh nor fill the memory.
    Bytes that are not plain UTF-8 text count so too: the framework would read them
    as some other text, or as none. */
platform::FileRead readRegistryText (const juce::File& file, juce::String& text)
{
    juce::MemoryBlock data;
    auto result = platform::readRegularFile (file, maxRegistryBytes, data);
    text = {};
    if (result != platform::FileRead::read)
        return result;

    const auto size = data.getSize();
    if (size == 0)
        return result;
    const auto* bytes = static_cast<const char*> (data.getData());
    const bool byteOrderMark = size >= 3 && std::memcmp (bytes, "\xEF\xBB\xBF", 3) == 0;
    if (byteOrderMark || std::memchr (bytes, 0, size) != nullptr)
        return platform::FileRead::unreadable;
    text = juce::String::fromUTF8 (bytes, (int) size);
    if (! utf8::isStrict (text))
    {
        text = {};
        return platform::FileRead::unreadable;
    }
    return result;
}

/** The registry as parsed; a void value when it cannot be read or is not JSON. */
juce::var readRegistry()
{
    juce::String text;
    readRegistryText (installedRegistryFile(), text);
    return jsontext::parse (text);
}

/** The product's member exactly as stored; empty when the registry is no object. */
juce::String memberOf (const juce::var& registry, const juce::String& productId)
{
    auto* object = registry.getDynamicObject();
    return object != nullptr ? object->getProperty (juce::Identifier (productId)).toString() : juce::String();
}

juce::String unreadableMessage (const juce::File& file)
{
    return "Couldn't record the installed version: " + file.getFullPathName()
           + " can't be read, so it was left as it is. Move it aside and try again.";
}

juce::String noSpaceMessage (const juce::File& file)
{
    return "Not enough free space to record the installed version in " + file.getParentDirectory().getFullPathName()
           + ". Free up some space on its disk and try again.";
}

juce::String notWrittenMessage (const juce::File& file)
{
    return "Couldn't record the installed version in " + file.getFullPathName() + ".";
}

/** The registry as an object to change: an empty one for a missing or empty file. False,
    with the message, for one whose bytes cannot be taken for a JSON object (unreadable,
    not text, not JSON, too deep, a number beyond the parser, an array): the other
    products' versions may still be in it, so it is never written over. */
bool readForChange (const juce::File& file, juce::DynamicObject::Ptr& object, juce::String& error)
{
    juce::String text;
    if (readRegistryText (file, text) == platform::FileRead::unreadable)
    {
        error = unreadableMessage (file);
        return false;
    }
    object = jsontext::parse (text).getDynamicObject();
    if (object != nullptr)
        return true;
    if (text.trim().isNotEmpty())
    {
        error = unreadableMessage (file);
        return false;
    }
    object = new juce::DynamicObject();
    return true;
}

// A write that fails with less than this left on its disk failed for want of room.
constexpr juce::int64 fullDiskBytes = 1 << 20;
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
    return installedVersions ({ productId })[0];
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
        // Only a present bundle needs the registry: a refresh with none installed reads nothing.
        if (! read)
        {
            registry = readRegistry();
            read = true;
        }
        auto version = memberOf (registry, id);
        versions.add (version.isEmpty() ? juce::String ("?") : version);
    }
    return versions;
}

juce::String recordedVersion (const juce::String& productId)
{
    return memberOf (readRegistry(), productId);
}

bool canRecordInstalledVersion (juce::String& error)
{
    const std::lock_guard<std::mutex> guard (registryMutex);
    auto file = installedRegistryFile();
    juce::DynamicObject::Ptr object;
    if (file == juce::File())
    {
        error = notWrittenMessage (juce::File ("installed.json"));
        return false;
    }
    if (! readForChange (file, object, error))
        return false;
    // The new content goes into a file beside it that then takes its place.
    auto folder = file.getParentDirectory();
    while (! folder.exists() && folder != folder.getParentDirectory())
        folder = folder.getParentDirectory();
    if (! folder.hasWriteAccess())
    {
        error = notWrittenMessage (file);
        return false;
    }
    return true;
}

bool recordInstalledVersion (const juce::String& productId, const juce::String& version)
{
    juce::String ignored;
    return recordInstalledVersion (productId, version, ignored);
}

bool recordInstalledVersion (const juce::String& productId, const juce::String& version, juce::String& error)
{
    if (productId.isEmpty())
        return true;

    const std::lock_guard<std::mutex> guard (registryMutex);

    auto file = installedRegistryFile();
    if (file == juce::File())
    {
        error = notWrittenMessage (juce::File ("installed.json"));
        return false;
    }
    file.getParentDirectory().createDirectory();

    juce::DynamicObject::Ptr object;
    if (! readForChange (file, object, error))
        return false;

    const juce::Identifier member (productId);
    if (version.isNotEmpty())
        object->setProperty (member, version);
    else
        object->removeProperty (member);

    if (! files::replaceFileContent (file, jsontext::toSingleLine (juce::var (object.get())), false))
    {
        error = file.getParentDirectory().getBytesFreeOnVolume() < fullDiskBytes ? noSpaceMessage (file) : notWrittenMessage (file);
        return false;
    }
    return true;
}
} // namespace products
