#pragma once

#include <juce_core/juce_core.h>

/** The web service every request goes to: `OSKEL_API` when set and not empty, else the maker's service. */
juce::String serviceBaseUrl();

/** The maker's web site (shop, product, account and login pages; the default update manifest):
    `OSKEL_SITE` when set and not empty, else the maker's site. */
juce::String siteBaseUrl();
