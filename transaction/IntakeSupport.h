#pragma once
// Small helpers shared by the intake steps.

#include <string>

#include "config/CParmSettingsStore.h"

// The first / last `count` characters (the whole text when it is shorter).
std::string LeftChars(const std::string& text, std::size_t count);
std::string RightChars(const std::string& text, std::size_t count);
