#pragma once
// A machine-wide named lock that the kernel releases when the process dies:
// an abstract-namespace Unix socket bound to the name. Binding is atomic, so
// of two processes that race for one name exactly one holds it; a crashed
// holder leaves nothing behind to clean up.

#include <string>

class CInstanceLock {
public:
    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the name. False when another process (or another lock of this
    // process) holds it, or when the socket cannot be made; the error text
    // says which.
    bool Acquire(const std::string& name);
    // Takes the name and lets it go at once: true when nobody held it.
    static bool Probe(const std::string& name, std::string* err = nullptr);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }
    const std::string& GetErrorText() const { return errorText_; }
    // True when the last Acquire failed because the name was taken.
    bool WasTaken() const { return taken_; }

private:
    int fd_ = -1;
    bool taken_ = false;
    std::string errorText_;
};
