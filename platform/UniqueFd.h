#pragma once
// A descriptor with one owner: it is closed exactly once, when its owner
// lets it go (destruction, Reset, or a move onto a holder). Moving hands it
// on; it cannot be copied, so no two objects ever close the same number. The
// close keeps errno as it was, so the cause of a failure that led to the
// close can still be read after it.

namespace zx
{

class UniqueFd
{
public:
    constexpr UniqueFd() noexcept = default;
    // Takes over `fd`; a value below 0 holds nothing.
    constexpr explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return fd_; }
    bool IsValid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it; the caller owns it.
    int Release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes over `fd` instead.
    void Reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

}  // namespace zx
