#pragma once
// Changes one merchant parameter of the process-wide holder, through the same
// Replace that a parameter reply uses, so the stored text follows too.

#include <gtest/gtest.h>

#include <string>

#include "config/CParmSettingsStore.h"

namespace zxtest
{

inline void SetMerchantParm(int number, const std::string& value)
{
    CParmSettings settings = GetParmSettingsStore().GetCopy();
    CParmMap parms = settings.GetParms();
    ASSERT_TRUE(parms.SetValue(number, value)) << number << " " << value;
    settings.SetParms(parms);
    ASSERT_TRUE(GetParmSettingsStore().Replace(settings));
}

}  // namespace zxtest
