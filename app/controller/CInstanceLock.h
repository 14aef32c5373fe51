#pragma once
// A named lock of the working folder that the kernel releases when the
// process dies: an exclusive flock on a lock file named after the lock, in
// the working folder. The state files it guards live in that folder, so two
// servers that share it exclude each other whatever network namespace or
// container each runs in, while servers of different folders never meet.
// Only the flock counts: a lock file left behind (by a crash, or put there
// beforehand) is simply locked again. The file is never deleted, so no
// second process can lock a fresh file of the same name while the first
// holds the old one.

#include <string>

#include "platform/UniqueFd.h"

class CInstanceLock
{
public:
    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the name. False when another process (or another lock of this
    // process) holds it, or when the lock file cannot be opened; the error
    // text says which.
    bool Acquire(const std::string& name);
    // Takes the name and lets it go at once: true when nobody held it.
    // `taken` tells a holder from a lock file that cannot be opened.
    static bool Probe(const std::string& name, std::string* err = nullptr, bool* taken = nullptr);
    void Release();
    bool IsHeld() const { return fd_.IsValid(); }
    const std::string& GetErrorText() const { return errorText_; }
    // True when the last Acquire failed because the name was taken.
    bool WasTaken() const { return taken_; }

    // The lock file of a name, relative to the working folder: the name with
    // every path separator replaced, so it never leaves the folder, and
    // ".lock" after it.
    static std::string LockFileName(const std::string& name);

private:
    zx::UniqueFd fd_;
    bool taken_ = false;
    std::string errorText_;
};
