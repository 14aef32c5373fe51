#include "transaction/IntakeSupport.h"

#include <cstdlib>

#include "config/CParmSettingsStore.h"

std::string ReadMerchantParm(int number) {
    return GetParmSettingsStore().GetCopy().GetParms().GetValue(number);
}

int ReadMerchantParmNumber(int number) {
    return std::atoi(ReadMerchantParm(number).c_str());
}

std::string LeftChars(const std::string& text, std::size_t count) {
    return text.substr(0, count);
}

std::string RightChars(const std::string& text, std::size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}
