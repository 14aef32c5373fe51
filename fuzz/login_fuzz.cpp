// The first message of a lane, as a real session on loopback reads it: the
// login message up to its ETX (the challenge answer, the key block, the
// password), or whatever a peer sends instead.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "TransactionFuzzSupport.h"
#include "processing/TransactionQueue.h"
#include "server/ClientServer.h"

namespace
{
// Reads one answer: up to its ETX, the server's close, or waitMs of quiet.
void ReadAnswer(int s, int waitMs)
{
    char buffer[4096];
    pollfd p{s, POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0 || std::memchr(buffer, '\x03', static_cast<std::size_t>(n)) != nullptr)
            return;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterTransactionFolder(true);
    static zxfuzz::CDiscardLog log;
    static TransactionQueue queue;
    static const int port = [] {
        ClientServerSetup setup;
        setup.queue = &queue;
        setup.log = &log;
        setup.limits.loginTimeoutMs = 50;
        setup.limits.receiveWaitMs = 20;
        setup.limits.idleTimeoutMs = 50;
        static ClientServer server(setup);
        if (server.Start(0) != 0)
            zxfuzz::Violated();
        return server.GetPort();
    }();

    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        zxfuzz::Violated();
    ReadAnswer(s, 1000);  // the greeting
    std::string message = zxfuzz::Text(data, size);
    message += '\x03';
    ::send(s, message.data(), message.size(), MSG_NOSIGNAL);
    ReadAnswer(s, 1000);
    ::close(s);
    return 0;
}
