#pragma once
// The values the Setup Parameters dialog shows, one field per value control,
// taken from a copy of the merchant parameter set. The dialog is read-only:
// nothing here goes back to the parameters.

#include <string>

class CParmSettings;

struct SetupParamsData {
    // "Merchant Parameters".
    std::string merchantId;
    std::string terminalId;
    std::string checkDigit;
    int merchantCategory = -1;  // combo index, -1 for no selection
    bool contactlessCapable = false;
    bool customerActivated = false;
    bool doNotConnectOnStartup = false;
    bool verifySslCertificate = false;
    bool goToTrayWhenMinimized = false;
    // "Batch Close Option": 0 merchant initiated, 1 host initiated by time.
    int batchCloseOption = -1;
    std::string closeTime;
    // "EMV Support": 0 none, 1 credit only, 2 credit and swiped PIN debit.
    int emvSupport = -1;
    // "Dial Information".
    std::string commPort;
    std::string dialPrefix;
    std::string phoneNumber;
    // "Qvix Information". The password field never holds the password: a
    // fixed mask when one is set, so neither it nor its length is shown.
    bool useClientServerPassword = false;
    std::string password;
    std::string maxLanes;
    // "Transport ": 0 IP only, 1 IP with dial backup, 2 dial only.
    int transport = -1;
    // "IP Connection  Information".
    std::string connectTimeout;
};

namespace SetupParamsTexts
{
inline constexpr char kCaption[] = "Setup Zentrax Parameters";
inline constexpr char kMerchantCategories[3][20] = {"Retail/Grocery", "Direct Marketing", "eCommerce"};
// Stands in the password field for a stored password.
inline constexpr char kPasswordMask[] = "********";
inline constexpr char kNoCloseTime[] = "--:--";
}  // namespace SetupParamsTexts

// The spin ranges of the dialog.
inline constexpr int kCommPortMin = 1;
inline constexpr int kCommPortMax = 255;
inline constexpr int kConnectTimeoutMin = 3;
inline constexpr int kConnectTimeoutMax = 40;
inline constexpr int kPasswordMaxLength = 12;

// Fills every field from the set.
SetupParamsData LoadSetupParamsData(const CParmSettings& settings);
// The close time field: "HH:MM" from the first and last two characters of
// the "Host Close Time" value; "--:--" when the merchant closes the batch
// and no time is stored.
std::string FormatCloseTime(bool hostInitiated, const std::string& hostCloseTime);
