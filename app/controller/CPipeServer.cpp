#include "app/controller/CPipeServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "platform/SystemError.h"

namespace {

constexpr std::size_t kMaxPipeNameLength = 255;
// How long the listener rests after the system ran out of descriptors or
// memory for a new client.
constexpr std::int64_t kAcceptRestMs = 1000;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The system's text without the CR LF the Windows message table gives.
std::string ErrorText(int error)
{
    std::string text = zx::PlatformErrorText(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? std::to_string(error) : text;
}

}  // namespace

std::string FullPipeName(const std::string& name)
{
    std::string full = ShellTexts::kPipeNamePrefix + name;
    if (full.size() > kMaxPipeNameLength)
        full.resize(kMaxPipeNameLength);
    return full;
}

bool MakePipeAddress(const std::string& fullName, sockaddr_un& address, socklen_t& length)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, then the name without a
    // terminator; the length says where it ends.
    if (fullName.empty() || fullName.size() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + 1, fullName.data(), fullName.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + fullName.size());
    return true;
}

bool IsPipePeerAllowed(uid_t peerUid, uid_t serverUid)
{
    return peerUid == serverUid || peerUid == 0;
}

// ---------------------------------------------------------------------------

CPipeConnection::CPipeConnection(int fd, void* context, CPipeServer* server, StatusPipeQuery callback)
    : fd_(fd), context_(context), server_(server), callback_(callback)
{
    std::memset(request_, 0, sizeof request_);
    std::memset(reply_, 0, sizeof reply_);
}

CPipeConnection::~CPipeConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool CPipeConnection::OnPipeWriteDone(int error, std::size_t bytes)
{
    // The next read is "issued" by polling for it; the loop of the server
    // does that while no reply waits.
    writePending_ = false;
    return error == 0 && bytes == replyLength_;
}

bool CPipeConnection::OnPipeReadable()
{
    iovec part{request_, kBufferSize};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n;
    do {
        n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n < 0)
        return OnPipeReadDone(errno, 0, false);
    return OnPipeReadDone(0, static_cast<std::size_t>(n), (message.msg_flags & MSG_TRUNC) != 0);
}

bool CPipeConnection::OnPipeReadDone(int error, std::size_t bytes, bool truncated)
{
    // An empty message or a departed client ends the connection.
    if (error != 0 || bytes == 0)
        return false;
    if (truncated) {
        WriteLog(server_->Log(), ShellTexts::kLogPipeRequestTooLong, static_cast<int>(kBufferSize));
        return false;
    }
    // The request ends at its first NUL or at the end of this message; no
    // byte of an earlier, longer request may trail it.
    if (bytes < kBufferSize)
        request_[bytes] = '\0';
    std::memset(reply_, 0, sizeof reply_);
    if (callback_)
        callback_(context_, request_, reply_, kBufferSize);
    reply_[kBufferSize - 1] = '\0';
    // The NUL travels with the reply.
    replyLength_ = std::strlen(reply_) + 1;
    return WriteReply();
}

bool CPipeConnection::WriteReply()
{
    ssize_t n;
    do {
        n = ::send(fd_, reply_, replyLength_, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A message socket takes the whole reply or nothing: it waits for
        // room, and this client's next request waits behind it.
        writePending_ = true;
        return true;
    }
    if (n < 0)
        return OnPipeWriteDone(errno, 0);
    return OnPipeWriteDone(0, static_cast<std::size_t>(n));
}

bool CPipeConnection::OnPipeWritable()
{
    return WriteReply();
}

// ---------------------------------------------------------------------------

CPipeServer::CPipeServer(int stopFd, bool secure, const std::string& name, void* context, StatusPipeQuery callback,
                         CLogFile& log, std::uint32_t timeoutMs)
    : stopFd_(stopFd),
      secure_(secure),
      timeoutMs_(timeoutMs != 0 ? timeoutMs : kDefaultTimeoutMs),
      name_(name),
      context_(context),
      callback_(callback),
      log_(log),
      serverUid_(::geteuid())
{
}

CPipeServer::~CPipeServer()
{
    CloseConnections();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool CPipeServer::CreatePipeInstance()
{
    // The secure flag opened the Windows pipe to every account of the
    // machine; here the peer check below stands in for any access list, with
    // or without the flag: a socket of the abstract namespace has none.
    (void)secure_;
    // The time-out was what a Windows client waited for a free instance; the
    // listen queue takes waiting clients here.
    (void)timeoutMs_;
    const std::string full = FullPipeName(name_);
    sockaddr_un address;
    socklen_t length = 0;
    if (!MakePipeAddress(full, address, length)) {
        WriteLog(log_, ShellTexts::kLogPipeOpenFailed, full.c_str(), ErrorText(ENAMETOOLONG).c_str());
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WriteLog(log_, ShellTexts::kLogPipeOpenFailed, full.c_str(), ErrorText(errno).c_str());
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int error = errno;
        ::close(fd);
        WriteLog(log_, ShellTexts::kLogPipeOpenFailed, full.c_str(), ErrorText(error).c_str());
        return false;
    }
    listenFd_ = fd;
    return true;
}

void CPipeServer::AcceptClients()
{
    while (connections_.size() < kMaxInstances) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                return;
            WriteLog(log_, ShellTexts::kLogPipeAcceptFailed, ErrorText(error).c_str());
            acceptRestUntilMs_ = NowMs() + kAcceptRestMs;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            WriteLog(log_, ShellTexts::kLogPipePeerUnknown, ErrorText(errno).c_str());
            ::close(fd);
            continue;
        }
        if (!IsPipePeerAllowed(peer.uid, serverUid_)) {
            WriteLog(log_, ShellTexts::kLogPipePeerRefused, static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid));
            ::close(fd);
            continue;
        }
        connections_.push_back(std::make_unique<CPipeConnection>(fd, context_, this, callback_));
        current_ = connections_.back().get();
        // A new connection starts as if a reply of 0 bytes had been written:
        // its first request may come.
        if (!current_->OnPipeWriteDone(0, 0))
            ClosePipeConnection(current_);
    }
}

void CPipeServer::ClosePipeConnection(CPipeConnection* connection)
{
    if (current_ == connection)
        current_ = nullptr;
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const std::unique_ptr<CPipeConnection>& c) { return c.get() == connection; });
    if (it != connections_.end())
        connections_.erase(it);
}

void CPipeServer::CloseConnections()
{
    current_ = nullptr;
    connections_.clear();
}

bool CPipeServer::Run()
{
    if (!CreatePipeInstance())
        return false;
    std::vector<pollfd> fds;
    std::vector<CPipeConnection*> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        int timeoutMs = -1;
        const bool resting = acceptRestUntilMs_ > NowMs();
        if (resting)
            timeoutMs = static_cast<int>(acceptRestUntilMs_ - NowMs()) + 1;
        // At the limit of clients the listener is left alone until one goes;
        // newcomers wait in its queue.
        const bool listening = !resting && connections_.size() < kMaxInstances;
        if (listening)
            fds.push_back({listenFd_, POLLIN, 0});
        const std::size_t first = fds.size();
        for (const auto& c : connections_) {
            fds.push_back({c->Fd(), static_cast<short>(c->WritePending() ? POLLOUT : POLLIN), 0});
            polled.push_back(c.get());
        }
        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Nothing else can fail here but a broken descriptor list: end
            // rather than spin.
            return true;
        }
        if (fds[0].revents != 0)
            return true;
        // Answer the clients known before this wait first, one at a time.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short events = fds[first + i].revents;
            if (events == 0)
                continue;
            CPipeConnection* c = polled[i];
            bool keep;
            if (events & POLLOUT)
                keep = c->OnPipeWritable();
            else if (events & POLLIN)
                keep = c->OnPipeReadable();
            else
                keep = false;  // hang-up or error without data
            if (!keep)
                ClosePipeConnection(c);
        }
        if (listening && fds[1].revents != 0)
            AcceptClients();
    }
}
