#pragma once
// Every fixed text of the answers to POS clients: templates, element lines,
// status words and log lines. Clients parse these answers byte by byte, so
// each text stands exactly as they expect it, trailing blanks included.

// The document and element templates of CmdResponse. The six "%s" are, in
// order: origin, return code, status, text, trace data, extra XML.
inline constexpr char kXmlDeclarationLine[] = "<?xml version=\"1.0\"?>\r\n";
inline constexpr char kRStreamOpenLine[] = "<RStream>\r\n";
inline constexpr char kRStreamCloseLine[] = "</RStream>\r\n";
inline constexpr char kCmdResponseElementTemplate[] =
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>%s</ResponseOrigin>\r\n"
    "\t\t<KPXXReturnCode>%s</KPXXReturnCode>\r\n"
    "\t\t<CmdStatus>%s</CmdStatus>\r\n"
    "\t\t<TextResponse>%s</TextResponse>\r\n"
    "\t\t<UserTraceData>%s</UserTraceData>\r\n"
    "%s"
    "\t</CmdResponse>\r\n";

// What the escaping writes for outside text: the entities, and the one
// character that stands in for a control byte in a written value.
inline constexpr char kXmlAmpersand[] = "&amp;";
inline constexpr char kXmlLessThan[] = "&lt;";
inline constexpr char kXmlGreaterThan[] = "&gt;";
inline constexpr char kXmlReplacementChar = '?';

// CmdResponse defaults and status words.
inline constexpr char kOriginServer[] = "Server";
inline constexpr char kOriginProcessor[] = "Processor";
inline constexpr char kDefaultReturnCodeText[] = "999999";
inline constexpr char kDefaultCmdStatus[] = "Error";
inline constexpr char kDefaultTextResponse[] = "Unknown Error";
inline constexpr char kStatusLetterApproved[] = "A";
inline constexpr char kStatusLetterDeclined[] = "D";
inline constexpr char kStatusLetterSuccess[] = "S";
inline constexpr char kStatusLetterError[] = "E";
inline constexpr char kStatusApproved[] = "Approved";
inline constexpr char kStatusDeclined[] = "Declined";
inline constexpr char kStatusSuccess[] = "Success";
inline constexpr char kStatusError[] = "Error";

// A timed-out EMV transaction the client need not reverse.
inline constexpr char kRevStatusLine[] = "\t\t<RevStatus>Timeout-NoNeedToReverse</RevStatus>\r\n";

// Lines of the transaction and admin bodies.
inline constexpr char kTranResponseOpenLine[] = "\t<TranResponse>\r\n";
inline constexpr char kTranResponseCloseLine[] = "\t</TranResponse>\r\n";
inline constexpr char kAmountOpenLine[] = "\t\t<Amount>\r\n";
inline constexpr char kAmountCloseLine[] = "\t\t</Amount>\r\n";
inline constexpr char kCaptureStatusFormat[] = "\t\t<CaptureStatus>%s</CaptureStatus>\r\n";
inline constexpr char kCaptured[] = "Captured";
inline constexpr char kNotCaptured[] = "NotCaptured";
inline constexpr char kBatchSummaryElement[] = "BatchSummary";
inline constexpr char kBatchCloseElement[] = "BatchClose";
inline constexpr char kEmvParamDownloadElement[] = "EMVParamDownload";
// Always written and always empty; clients expect it right after the run of
// numbered EMV elements, on the same line.
inline constexpr char kEmptySequenceNoLine[] = "\t\t<SequenceNo></SequenceNo>\r\n";

// The twelve batch totals, in the order of CRequest::HostTotals.
inline constexpr const char* kHostTotalElements[12] = {
    "CreditCount", "CreditPurchaseAmount", "CreditReturnAmount", "NetCreditAmount",
    "DebitCount",  "DebitPurchaseAmount",  "DebitReturnAmount",  "NetDebitAmount",
    "EBTCount",    "EBTPurchaseAmount",    "EBTReturnAmount",    "NetEBTAmount",
};

// The numbered CA key elements of the download answer, in their order.
inline constexpr const char* kCaKeyElements[6] = {
    "PKeyRID", "PKeyINDEX", "PKeyEXPONENT", "PKeyCHECK", "PKeyEXPDATE", "PKeyMOD",
};

// The text of a code the return-code table does not know (answered as 8888),
// and what goes before the field name of a field validation code.
inline constexpr char kUndefinedCodeText[] = "Error to be defined.";
inline constexpr char kInvalidFieldPrefix[] = "Invalid Field - ";

// The text of the answer to a reply that could not be encrypted for its
// client (ReturnCodes::EncryptFailed).
inline constexpr char kEncryptFailedText[] = "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.";

// Log lines.
inline constexpr char kLogResponseBuilt[] = "Response Built [%s] for %s";
// Written when an approval cannot reach its client: the operator must find
// the transaction at the host and void it. The last item says why.
inline constexpr char kLogApprovalUndeliverable[] =
    "APPROVED BUT NOT DELIVERED - VOID AT HOST: client %s acct %s ref %s auth %s tran %s amount %s"
    " acqref %s (%s)";
inline constexpr char kUndeliverableNotEncrypted[] = "response could not be encrypted";
inline constexpr char kUndeliverableNotSent[] = "response could not be sent";
