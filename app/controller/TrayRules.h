#pragma once
// When the main window goes to the system tray and comes back, by merchant
// parameter 11 ("GO TO SYSTEM TRAY WHEN MINIMIZED").

#include <string>

class CParmSettingsStore;

// Minimising hides the window only when the parameter is exactly "Y" and a
// tray icon exists to bring it back: without a system tray a hidden window
// could never be shown again.
bool HidesInTrayWhenMinimized(const std::string& goToTray, bool trayAvailable);
// A double click on the tray icon shows the window when the parameter is
// exactly "Y".
bool TrayDoubleClickShows(const std::string& goToTray);
// Parameter 11 of the current set.
std::string GoToTrayParameter(const CParmSettingsStore& parms);
