#pragma once
// The two host sequence numbers, each kept in a one-line text file in the
// working folder so that they go on counting across restarts: the primary
// number is the STAN of every host request, the secondary number the
// request's own number (HostSeqNo), which the client gets back as its RefNo
// and sends again to void the transaction.
//
// The files are the state: every call reads the file, so a file edited
// between two calls is honoured by the next one, and nothing is held in
// memory. A number is handed out only once it is stored: a number that
// could not be written would come out again after a restart, and a void
// would then find the wrong sale. Failures come back as an error text (and
// are logged); the caller must not send a request without its numbers.

#include <string>

#include "platform/Thread.h"

inline constexpr char kPrimaryStanFileName[] = "SynchroStan.dat";
inline constexpr char kSecondaryStanFileName[] = "SynchroStan2.dat";
// The host's sequence numbers have four digits.
inline constexpr int kMaximumStan = 9999;

class SynchroStanFile {
public:
    enum StanFile { PrimaryStan = 0, SecondaryStan = 1 };

    SynchroStanFile() = default;
    SynchroStanFile(const SynchroStanFile&) = delete;
    SynchroStanFile& operator=(const SynchroStanFile&) = delete;

    // The next STAN (1 to maximum, then 1 again), stored in its file. When
    // it cannot be stored (or no number could be read) the result is 0,
    // `stored` is false and the error text says why; the file still holds
    // the last number handed out, and the next call tries it again. The
    // error text is empty on success.
    int NextPrimaryStan(std::string& errorText, int maximum, bool* stored = nullptr);
    // The next HostSeqNo, counted the same way in its own file.
    int NextSecondaryStan(std::string& errorText, int maximum, bool* stored = nullptr);
    // Stores 0 in the secondary file, so that the next HostSeqNo is 1. False
    // when that could not be stored: counting then goes on from the number
    // the file holds, which never repeats one.
    bool ResetSecondaryStan();

    // The next number of one file, stored back into it. A forced value other
    // than -1 is stored and returned instead of the next number. 0 with
    // `stored` false when nothing was stored.
    int NextFileStan(StanFile file, std::string& errorText, int maximum, int forcedValue, bool* stored = nullptr);

private:
    int NextFileStanLocked(StanFile file, std::string& errorText, int maximum, int forcedValue, bool& stored);

    zx::CCriticalSection lock_;
};

// The process-wide object.
SynchroStanFile& GetSynchroStanFile();
