#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <vector>

namespace platform
{
/** Words as the null-ended array of C strings that the spawn functions take, valid while
    this object lives. Built in full before a fork, so that the child allocates nothing. */
class WordList
{
public:
    explicit WordList (const juce::StringArray& from)
    {
        for (auto& word : from)
            words.push_back (word.toStdString());
        point();
    }

    explicit WordList (std::vector<std::string> from) : words (std::move (from)) { point(); }

    WordList (const WordList&) = delete;
    WordList& operator= (const WordList&) = delete;

    char* const* data() const { return pointers.data(); }
    const char* first() const { return pointers.front(); }

private:
    void point()
    {
        for (auto& word : words)
            pointers.push_back (word.data());
        pointers.push_back (nullptr);
    }

    std::vector<std::string> words;
    std::vector<char*> pointers;
};
} // namespace platform
