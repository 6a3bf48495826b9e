#pragma once

#include <cstdint>
#include <string>

#include "tools/dev-service/DevService.h"

namespace devservice
{
/** The smallest package the zip layout of a product allows. */
std::int64_t minimumPackageSize (const Product& product);

/** Writes the product's package: a zip (stored, no compression) holding
    `<name>.vst3/Contents/x86_64-linux/<name>.so` and
    `<name>.vst3/Contents/Resources/moduleinfo.json`, exactly `product.packageSize`
    bytes long (or the small default, or the minimum). The library is a real VST3
    module with one effect class (tools/dev-service/SampleModule.cpp), cut short when
    the package is too small for it, and filled up with pseudo-random bytes seeded by
    the product, so the same product always gives the same file. Streams through a small buffer whatever the size; returns the lower-case
    SHA-256 of the file in `sha256`, false when the file could not be written. */
bool writeSamplePackage (const std::string& file, const Product& product, std::string& sha256, std::int64_t& size);

/** Lower-case hex of bytes. */
std::string toHex (const unsigned char* data, size_t size);
} // namespace devservice
