#pragma once
// Small helpers shared by the intake steps.

#include <string>

// The value of merchant parameter `number` from a fresh copy of the held set,
// so that a set replaced a moment ago is the one that decides.
std::string ReadMerchantParm(int number);
// The same read as a number (atoi: leading digits, 0 for none).
int ReadMerchantParmNumber(int number);

// The first / last `count` characters (the whole text when it is shorter).
std::string LeftChars(const std::string& text, std::size_t count);
std::string RightChars(const std::string& text, std::size_t count);
