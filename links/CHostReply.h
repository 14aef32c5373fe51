#pragma once
#include <string>

// What one host exchange brought back.
struct CHostReply {
    // The host's reply without its 2-byte length prefix.
    std::string ReplyText;
    // The request went out but no complete reply came back: the worker
    // answers "no reply" and the completion advice says "REPLY NOT RECVD".
    bool TimedOut = false;
};
