#pragma once
// The three requests the client session answers itself, without the host:
// ServerVersion (TranCode 900), GetZentraxParms (901) and
// EMVOfflineDeclinedSale (64). Each returns the framed answer to send,
// encrypted under the request's session key; when encryption fails, the
// plain 4020 answer, with the request's Disposition set to answered.

#include <string>

class CRequest;

std::string BuildServerVersionReply(CRequest& request);
std::string BuildParamsReply(CRequest& request);
std::string BuildOfflineDeclineReply(CRequest& request);

// The documents of the three answers, before encryption.
std::string ServerVersionDocument(const CRequest& request);
// PaymentTypes from merchant parameter 19 (EMV SUPPORT), read afresh.
std::string ParamsDocument(const CRequest& request);
// The built-in EMV terminal parameters of the card's scheme (the first ten
// characters of EMVAppID), as one run of elements numbered 1.
std::string OfflineDeclineDocument(const CRequest& request);
