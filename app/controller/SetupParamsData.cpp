/*
 * Turns the stored merchant parameters into the values of the read-only Setup Parameters dialog.
 * LoadSetupParamsData reads one copy of the parameter map and fills every field from it. Coded
 * choices become combo indexes through ChoiceIndex, and the close time is formatted by
 * FormatCloseTime.
 */
#include "app/controller/SetupParamsData.h"

#include "config/CParmSettings.h"
#include "config/ParmNumbers.h"
#include "foundation/TextHelpers.h"

namespace
{

// Number-coded choices: the listed values pick their index, anything else
// the first.
int ChoiceIndex(const std::string& value, std::initializer_list<int> values)
{
    // For example, with the values {0, 3, 4}, "4" gives index 2, while "7" or a missing value
    // gives 0. An unknown code therefore shows the first choice, never no selection.
    int number = LeadingInt(value);
    int index = 0;
    for (int v : values) {
        if (v == number)
            return index;
        ++index;
    }
    return 0;
}

}  // namespace

std::string FormatCloseTime(bool hostInitiated, const std::string& hostCloseTime)
{
    // Only a merchant-initiated close with no stored time shows the dashes. Otherwise the time is
    // built from its first and last two characters, so "2330" gives "23:30".
    if (!hostInitiated && hostCloseTime.empty())
        return SetupParamsTexts::kNoCloseTime;
    std::size_t n = hostCloseTime.size();
    return SafeMid(hostCloseTime, 0, 2) + ":" + hostCloseTime.substr(n > 2 ? n - 2 : 0);
}

SetupParamsData LoadSetupParamsData(const CParmSettings& settings)
{
    using namespace ParmNumbers;
    // The map is taken once, so every field comes from the same set of parameters.
    const CParmMap parms = settings.GetParms();
    SetupParamsData d;
    d.merchantId = parms.GetValue(MerchantId);
    d.terminalId = parms.GetValue(TerminalId);
    d.checkDigit = parms.GetValue(CheckDigit);
    d.merchantCategory = ChoiceIndex(parms.GetValue(MerchantCategory), {0, 3, 4});
    d.contactlessCapable = parms.IsParamYes(ContactlessCapable);
    d.customerActivated = parms.IsParamYes(CustomerActivated);
    d.doNotConnectOnStartup = parms.IsParamYes(DoNotConnectOnStartup);
    d.verifySslCertificate = parms.IsParamYes(VerifySslCertificate);
    d.goToTrayWhenMinimized = parms.IsParamYes(GoToTrayWhenMinimized);
    bool hostInitiated = parms.IsParamYes(BatchCloseOption);
    d.batchCloseOption = hostInitiated ? 1 : 0;
    d.closeTime = FormatCloseTime(hostInitiated, parms.GetValue(HostCloseTime));
    d.emvSupport = ChoiceIndex(parms.GetValue(EmvSupport), {0, 1, 2});
    d.commPort = parms.GetValue(ModemComPort);
    d.dialPrefix = parms.GetValue(DialPrefix);
    d.phoneNumber = parms.GetValue(AuthorizationPhoneNumber);
    d.useClientServerPassword = parms.IsParamYes(UseClientServerPassword);
    // Whether one is set is all the dialog shows: the password stays sealed.
    if (d.useClientServerPassword && parms.HasValue(ClientServerPassword))
        d.password = SetupParamsTexts::kPasswordMask;
    d.maxLanes = parms.GetValue(NumberOfLanes);
    d.transport = ChoiceIndex(parms.GetValue(TransportMethod), {0, 1, 2});
    d.connectTimeout = parms.GetValue(IpConnectTimeout);
    return d;
}
