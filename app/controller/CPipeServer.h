#pragma once
// The status pipe's server: one thread serves any number of clients of the
// managing application, each sending one request message at a time and
// reading one reply message. The pipe is a Unix socket of the abstract
// namespace, named like the Windows pipe ("\\.\pipe\" and the given name),
// of type SOCK_SEQPACKET so request and reply keep their message
// boundaries. Abstract sockets carry no file permissions, so each client's
// credentials are checked when it connects: the server's own user or root.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/InterfaceParts.h"

class CLogFile;
class CPipeServer;

// "\\.\pipe\" followed by the name, cut to 255 characters as a pipe name is.
std::string FullPipeName(const std::string& name);
// The abstract socket address of a full pipe name; false when the name does
// not fit a socket address.
bool MakePipeAddress(const std::string& fullName, sockaddr_un& address, socklen_t& length);
// A client may ask when it runs as the server's own user or as root.
bool IsPipePeerAllowed(uid_t peerUid, uid_t serverUid);

// One connected client. Buffers as the managing application knows them: a
// request of up to 4096 bytes (always followed by a zero byte) and a reply of
// up to 4096 bytes, NUL included.
class CPipeConnection {
public:
    static constexpr std::size_t kBufferSize = 4096;

    CPipeConnection(int fd, void* context, CPipeServer* server, StatusPipeQuery callback);
    ~CPipeConnection();
    CPipeConnection(const CPipeConnection&) = delete;
    CPipeConnection& operator=(const CPipeConnection&) = delete;

    int Fd() const { return fd_; }
    // A reply waits for room in the socket: the next request is read only
    // once it has gone.
    bool WritePending() const { return writePending_; }

    // The previous reply is written (0 bytes for a new connection): the next
    // request may come. False when the connection is to be closed.
    bool OnPipeWriteDone(int error, std::size_t bytes);
    // A request can be read: reads it, answers it and writes the reply.
    // False when the connection is to be closed.
    bool OnPipeReadable();
    // The socket has room again for a reply that waits.
    bool OnPipeWritable();

private:
    bool OnPipeReadDone(int error, std::size_t bytes, bool truncated);
    bool WriteReply();

    int fd_;
    char request_[kBufferSize];
    std::uint32_t zero_ = 0;  // a full request buffer still ends in a zero byte
    char reply_[kBufferSize];
    std::size_t replyLength_ = 0;
    bool writePending_ = false;
    void* context_;
    CPipeServer* server_;
    StatusPipeQuery callback_;
};

class CPipeServer {
public:
    static constexpr std::uint32_t kDefaultTimeoutMs = 2000;
    // As many clients at once as the platform's unlimited pipe instances.
    static constexpr std::size_t kMaxInstances = 255;

    // stopFd becomes readable when the server is to stop. A time-out of 0
    // keeps the default.
    CPipeServer(int stopFd, bool secure, const std::string& name, void* context, StatusPipeQuery callback,
                 CLogFile& log, std::uint32_t timeoutMs = 0);
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // Serves until the stop descriptor is readable: true then; false when
    // the pipe could not be opened.
    bool Run();
    // Closes every connection that is still open.
    void CloseConnections();
    // The newest connection, or nullptr.
    CPipeConnection* CurrentConnection() const { return current_; }
    std::size_t ConnectionCount() const { return connections_.size(); }
    // Whose credentials are compared with a client's (settable for tests).
    void SetServerUid(uid_t uid) { serverUid_ = uid; }
    CLogFile& Log() { return log_; }

private:
    bool CreatePipeInstance();
    void AcceptClients();
    void ClosePipeConnection(CPipeConnection* connection);

    int stopFd_;
    bool secure_;
    std::uint32_t timeoutMs_;
    std::string name_;
    void* context_;
    CPipeConnection* current_ = nullptr;
    StatusPipeQuery callback_;
    CLogFile& log_;
    int listenFd_ = -1;
    uid_t serverUid_;
    // When accepting failed for want of resources, the listener rests until
    // then, so the loop does not spin.
    std::int64_t acceptRestUntilMs_ = 0;
    std::vector<std::unique_ptr<CPipeConnection>> connections_;
};
