/*
 * Names the merchant parameter numbers 0 to 23, so that readers look values up by name instead of
 * by bare number.
 */
#pragma once
// Numbers of the 24 merchant parameters, for readers that look a value up
// with CParmMap::GetValue or IsParamYes.

namespace ParmNumbers
{
// Number 0 is named NumParms; the parameters proper run from 1 to 23.
inline constexpr int NumParms = 0;
inline constexpr int MerchantId = 1;
inline constexpr int TerminalId = 2;
inline constexpr int CheckDigit = 3;
inline constexpr int MerchantCategory = 4;
inline constexpr int ContactlessCapable = 5;
inline constexpr int CustomerActivated = 6;
inline constexpr int UseClientServerPassword = 7;
inline constexpr int ClientServerPassword = 8;
inline constexpr int DoNotConnectOnStartup = 9;
inline constexpr int VerifySslCertificate = 10;
inline constexpr int GoToTrayWhenMinimized = 11;
inline constexpr int BatchCloseOption = 12;
inline constexpr int HostCloseTime = 13;
inline constexpr int TransportMethod = 14;
inline constexpr int ModemComPort = 15;
inline constexpr int DialPrefix = 16;
inline constexpr int AuthorizationPhoneNumber = 17;
inline constexpr int IpConnectTimeout = 18;
inline constexpr int EmvSupport = 19;
inline constexpr int PartnerName = 20;
inline constexpr int NumberOfLanes = 21;
inline constexpr int LaneSpecial = 22;
// The value under this number is the '$'-separated lane ID list that SplitLaneIds takes apart for
// the lane dialogs.
inline constexpr int LaneIds = 23;
}  // namespace ParmNumbers
