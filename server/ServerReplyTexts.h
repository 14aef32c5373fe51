#pragma once
// Texts of the answers the client session gives itself, without the host:
// server version, parameter query and EMV offline decline.

#include <cstddef>

// The version label clients compare; the answer carries its last seven
// characters.
inline constexpr char kServerVersionLabel[] = "VQ 5.16";
inline constexpr int kServerVersionCode = 500000;
inline constexpr int kParamsReplyCode = 500001;
inline constexpr char kParamsReplyText[] = "Success";

inline constexpr char kServerVersionBody[] =
    "\t<ServerVersion>\r\n"
    "\t\t<ProductName>Zentrax</ProductName>\r\n"
    "\t\t<ProductClass>Host Based</ProductClass>\r\n"
    "\t\t<Provider>WorldPay</Provider>\r\n"
    "\t\t<ProductVersion>%s</ProductVersion>\r\n"
    "\t</ServerVersion>\r\n";

inline constexpr char kParamsOpenLine[] = "\t<GetZentraxParams>\r\n";
inline constexpr char kParamsCloseLine[] = "\t</GetZentraxParams>\r\n";
inline constexpr char kPaymentTypesCredit[] = "\t<PaymentTypes>Credit</PaymentTypes>\r\n";
inline constexpr char kPaymentTypesCreditDebit[] = "\t<PaymentTypes>Credit,Debit</PaymentTypes>\r\n";
inline constexpr char kPaymentTypesNone[] = "\t<PaymentTypes>None</PaymentTypes>\r\n";

inline constexpr char kOfflineDeclineOpenLine[] = "\t<OfflineDecline>\r\n";
inline constexpr char kOfflineDeclineCloseLine[] = "\t</OfflineDecline>\r\n";
// The offline-decline answer numbers its one record 1.
inline constexpr char kOfflineDeclineSuffix[] = "1";
// The RID is the start of the card's application id.
inline constexpr std::size_t kRidLength = 10;
