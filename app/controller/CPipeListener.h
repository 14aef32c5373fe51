#pragma once
// The listening socket of the status pipe: a Unix socket of type
// SOCK_SEQPACKET in the pipe folder, made through the checked folder's
// descriptor. It owns the socket and the folder, and removes the socket
// file when it goes (only while it is still the file it made).

#include <sys/types.h>

#include <string>

#include "platform/UniqueFd.h"

class CLogFile;

class CPipeListener
{
public:
    CPipeListener() = default;
    ~CPipeListener();
    CPipeListener(const CPipeListener&) = delete;
    CPipeListener& operator=(const CPipeListener&) = delete;

    // Listens on the pipe of the name; false (and logged) when the folder
    // is refused, a live server holds the name, or a step fails.
    bool Open(const std::string& name, CLogFile& log);
    // Stops listening and removes the socket file this listener made.
    void Close();
    int Fd() const { return socket_.Get(); }

private:
    zx::UniqueFd socket_;
    zx::UniqueFd folder_;
    std::string socketFile_;
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
};
