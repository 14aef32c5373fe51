/*
 * Cuts a text down to its first or last count characters; a shorter text comes back whole.
 */
#include "transaction/IntakeSupport.h"

#include "config/CParmSettingsStore.h"
#include "foundation/TextHelpers.h"

std::string LeftChars(const std::string& text, std::size_t count)
{
    return text.substr(0, count);
}

std::string RightChars(const std::string& text, std::size_t count)
{
    // RightChars("12345", 4) gives "2345".
    return text.size() > count ? text.substr(text.size() - count) : text;
}
