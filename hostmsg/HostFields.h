#pragma once
// Field helpers of the WorldPay host records: fixed-width numbers in the
// requests, the EMV tag slots, and the fields of the host's replies.

#include <map>
#include <string>

#include "foundation/TextHelpers.h"

// The text preceded by `width` '0' characters and cut to its last `width`
// characters; a text whose leading number is 0 (the empty text too) becomes
// `width` zeros.
std::string ZeroPadLeft(const std::string& text, std::size_t width);
// ZeroPadLeft of the number written in decimal.
std::string ZeroPadInt(long long value, std::size_t width);

// The value of `tag` in the EMV tag map filled to `width` by its kind: 'N'
// (numeric: '0' on the left, the last `width` characters kept) or 'S' (text:
// blanks on the right, the first `width` characters kept). Any other kind
// gives the empty text.
std::string PadEmvTagValue(const CStringMap& tags, const std::string& tag, std::size_t width, char kind);
// The tag:value items of a request's EMVData ('|' between items); items
// without ':' are ignored and a later item replaces an earlier one.
CStringMap ParseEmvTags(const std::string& emvData);

// Splits a host reply into fields numbered from 1: every character that is
// one of `separators` ends the current field (empty fields count); what
// follows the last separator is one more field when it is not empty. False,
// with the map empty, for an empty text.
bool SplitResponseFields(const std::string& text, const std::string& separators, CFieldMap& fields);
// A zero-padded cents field as an amount text: '00001250' gives '12.50'.
std::string FormatHostAmountField(const std::string& digits);
// A zero-padded count field as a plain number: '007' gives '7'.
std::string FormatHostNumberField(const std::string& digits);
