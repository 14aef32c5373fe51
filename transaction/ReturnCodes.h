#pragma once
// The return-code table: the only vocabulary of error answers a POS client
// sees. Every refusal or failure stores a code; this table gives its text.

#include <string>

// A code without a text is answered as this code, with "Error to be defined.".
inline constexpr int kUndefinedReturnCode = 8888;
// The code whose text is the failing step's own error text (link, connection
// or merchant setting).
inline constexpr int kErrorTextReturnCode = 4003;
// Field validation codes lie strictly between these two.
inline constexpr int kFieldCodeBelow = 100200;
inline constexpr int kFieldCodeAbove = 100258;

struct ReturnCodeAnswer {
    int Code = 0;      // the code as answered (8888 for a code without a text)
    std::string Text;  // the text as answered
};

// The table's own text for a code, or nullptr when it has none. 4003 has
// none here: its text is the transaction's error text.
const char* ReturnCodeTableText(int code);

// The code and text a client receives for `code`: 4003 answers errorText,
// field codes get "Invalid Field - " before their field name, and a code
// without a text becomes 8888 "Error to be defined.".
ReturnCodeAnswer ResolveReturnCode(int code, const std::string& errorText);
