#pragma once
// The two host sequence numbers, each kept in a one-line text file in the
// working folder so that they go on counting across restarts: the primary
// number is the STAN of every host request, the secondary number the
// request's own number (HostSeqNo), which the client gets back as its RefNo
// and sends again to void the transaction.
//
// The files are the state: every call reads the file, so a file edited
// between two calls is honoured by the next one. Failures never stop the
// caller; they come back as an error text (and are logged) with the number
// that could be given.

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

    // The next STAN (1 to maximum, then 1 again); 0 when no number could be
    // read. The error text is empty on success.
    int NextPrimaryStan(std::string& errorText, int maximum);
    // The next HostSeqNo, counted the same way in its own file.
    int NextSecondaryStan(std::string& errorText, int maximum);
    // Stores 0 in the secondary file, so that the next HostSeqNo is 1.
    void ResetSecondaryStan();

    // The next number of one file, stored back into it. A forced value other
    // than -1 is stored and returned instead of the next number.
    int NextFileStan(StanFile file, std::string& errorText, int maximum, int forcedValue);

private:
    // A number handed out that could not be stored: while the file still
    // holds what it held then, counting goes on from the number handed out,
    // so a disk that refuses writes does not make the host see one sequence
    // number twice.
    struct Unsaved {
        bool pending = false;
        int fileValue = 0;
        int value = 0;
    };

    int NextFileStanLocked(StanFile file, std::string& errorText, int maximum, int forcedValue);

    zx::CCriticalSection lock_;
    Unsaved unsaved_[2];
};

// The process-wide object.
SynchroStanFile& GetSynchroStanFile();
