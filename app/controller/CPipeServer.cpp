#include "app/controller/CPipeServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"

namespace
{

// How long the listener rests after the system ran out of descriptors or
// memory for a new client.
constexpr std::int64_t kAcceptRestMs = 1000;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---------------------------------------------------------------------------

CPipeConnection::CPipeConnection(zx::UniqueFd fd, CPipeServer* server, StatusPipeQuery callback, uid_t peerUid)
    : fd_(std::move(fd)), peerUid_(peerUid), server_(server), callback_(std::move(callback))
{
    std::memset(request_, 0, sizeof request_);
    std::memset(reply_, 0, sizeof reply_);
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
        n = ::recvmsg(fd_.Get(), &message, MSG_DONTWAIT);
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
        server_->NoteRequestTooLong(peerUid_);
        return false;
    }
    // The request ends at its first NUL or at the end of this message; no
    // byte of an earlier, longer request may trail it.
    if (bytes < kBufferSize)
        request_[bytes] = '\0';
    std::memset(reply_, 0, sizeof reply_);
    if (callback_)
        callback_(request_, reply_, kBufferSize);
    reply_[kBufferSize - 1] = '\0';
    // The NUL travels with the reply.
    replyLength_ = std::strlen(reply_) + 1;
    return WriteReply();
}

bool CPipeConnection::WriteReply()
{
    ssize_t n;
    do {
        n = ::send(fd_.Get(), reply_, replyLength_, MSG_DONTWAIT | MSG_NOSIGNAL);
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

CPipeServer::CPipeServer(int stopFd, const std::string& name, StatusPipeQuery callback, CLogFile& log)
    : stopFd_(stopFd),
      name_(name),
      callback_(std::move(callback)),
      log_(log),
      serverUid_(::geteuid()),
      refusals_(std::make_unique<CLogSummary>(summaryWindow_)),
      tooLong_(std::make_unique<CLogSummary>(summaryWindow_))
{
}

CPipeServer::~CPipeServer()
{
    CloseConnections();
    listener_.Close();
    // Every count still held is written, its window ended or not, so the log
    // shows every refusal up to the stop.
    std::vector<CLogSummary::Held> refused = refusals_->TakeAllHeld();
    std::vector<CLogSummary::Held> tooLong = tooLong_->TakeAllHeld();
    WriteSummaries(refused, tooLong);
}

void CPipeServer::SetSummaryWindow(std::chrono::milliseconds window)
{
    summaryWindow_ = window;
    refusals_ = std::make_unique<CLogSummary>(window);
    tooLong_ = std::make_unique<CLogSummary>(window);
}

void CPipeServer::WriteSummaries(std::vector<CLogSummary::Held>& refused, std::vector<CLogSummary::Held>& tooLong)
{
    for (const CLogSummary::Held& h : refused) WriteLog(log_, ShellTexts::kLogPipeRefusedCount, h.count, h.key.c_str());
    for (const CLogSummary::Held& h : tooLong)
        WriteLog(log_, ShellTexts::kLogPipeTooLongCount, h.count, static_cast<int>(CPipeConnection::kBufferSize),
                 h.key.c_str());
}

void CPipeServer::WriteDueSummaries()
{
    if (summaryDueMs_ == 0 || NowMs() < summaryDueMs_)
        return;
    summaryDueMs_ = 0;
    std::vector<CLogSummary::Held> refused = refusals_->TakeDue();
    std::vector<CLogSummary::Held> tooLong = tooLong_->TakeDue();
    WriteSummaries(refused, tooLong);
}

void CPipeServer::NoteRefused(const std::string& user, uid_t uid, pid_t pid, int error)
{
    std::vector<CLogSummary::Held> due, none;
    if (refusals_->Note(user, due)) {
        if (error != 0)
            WriteLog(log_, ShellTexts::kLogPipePeerUnknown, PipeErrorText(error).c_str());
        else
            WriteLog(log_, ShellTexts::kLogPipePeerRefused, static_cast<unsigned>(uid), static_cast<int>(pid));
    } else {
        summaryDueMs_ = NowMs() + summaryWindow_.count() + 1;
    }
    WriteSummaries(due, none);
}

void CPipeServer::NoteRequestTooLong(uid_t peerUid)
{
    std::vector<CLogSummary::Held> due, none;
    if (tooLong_->Note(std::to_string(peerUid), due))
        WriteLog(log_, ShellTexts::kLogPipeRequestTooLong, static_cast<int>(CPipeConnection::kBufferSize));
    else
        summaryDueMs_ = NowMs() + summaryWindow_.count() + 1;
    WriteSummaries(none, due);
}

void CPipeServer::AcceptClients()
{
    while (connections_.size() < kMaxInstances) {
        zx::UniqueFd fd(::accept4(listener_.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.IsValid()) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                return;
            WriteLog(log_, ShellTexts::kLogPipeAcceptFailed, PipeErrorText(error).c_str());
            acceptRestUntilMs_ = NowMs() + kAcceptRestMs;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            const int error = errno;
            fd.Reset();
            NoteRefused(ShellTexts::kPipeUnknownUser, 0, 0, error);
            continue;
        }
        if (!IsPipePeerAllowed(peer.uid, serverUid_)) {
            fd.Reset();
            NoteRefused(std::to_string(peer.uid), peer.uid, peer.pid, 0);
            continue;
        }
        connections_.push_back(std::make_unique<CPipeConnection>(std::move(fd), this, callback_, peer.uid));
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
    if (!listener_.Open(name_, log_))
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
        if (summaryDueMs_ != 0) {
            const int untilDue = static_cast<int>(std::max<std::int64_t>(summaryDueMs_ - NowMs(), 0)) + 1;
            timeoutMs = timeoutMs < 0 ? untilDue : std::min(timeoutMs, untilDue);
        }
        // At the limit of clients the listener is left alone until one goes;
        // newcomers wait in its queue.
        const bool listening = !resting && connections_.size() < kMaxInstances;
        if (listening)
            fds.push_back({listener_.Fd(), POLLIN, 0});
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
        WriteDueSummaries();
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
