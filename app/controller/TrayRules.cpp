/*
 * Turns the go-to-tray parameter, read from a copy of the store's current set, into the window's
 * tray behaviour.
 */
#include "app/controller/TrayRules.h"

#include "config/CParmSettingsStore.h"

bool HidesInTrayWhenMinimized(const std::string& goToTray, bool trayAvailable)
{
    // The comparison is exact and case-sensitive, so "y" or "Yes" never hides the window.
    return trayAvailable && goToTray == "Y";
}

bool TrayDoubleClickShows(const std::string& goToTray)
{
    return goToTray == "Y";
}

std::string GoToTrayParameter(const CParmSettingsStore& parms)
{
    return parms.GetCopy().GetParms().GetValue(ParmNumbers::GoToTrayWhenMinimized);
}
