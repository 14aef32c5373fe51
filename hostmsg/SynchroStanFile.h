#pragma once
// The two host sequence numbers, each kept in a one-line text file in the
// working folder so that they go on counting across restarts: the primary
// number is the STAN of every host request, the secondary number the
// request's own number (HostSeqNo), which the client gets back as its RefNo
// and sends again to void the transaction.
//
// The files are the state: every call reads the file, so a file edited
// between two calls is honoured by the next one, and nothing is held in
// memory between calls. A number is handed out only once it is stored: a
// number that could not be written would come out again after a restart, and
// a void would then find the wrong sale. Failures come back as an error text
// (and are logged); the caller must not send a request without its numbers.
//
// Storing a file costs two fsyncs (the file and its folder), so the
// processing thread numbers all the requests it starts together in one cycle
// (BeginCycle ... CommitCycle): the files are read at the cycle's first
// number, counted on in memory, and each file that moved is written once,
// with its last number, at the commit, both with one fsync of the folder. None
// of the cycle's requests may leave before the commit has succeeded; a crash
// before that leaves the files with the numbers of the last commit, and no
// request carrying a later one has been sent. At rest the files hold exactly
// what the one-at-a-time calls leave: the last number handed out.

#include <mutex>
#include <string>
#include <thread>

class CLogFile;

inline constexpr char kPrimaryStanFileName[] = "SynchroStan.dat";
inline constexpr char kSecondaryStanFileName[] = "SynchroStan2.dat";
// The host's sequence numbers have four digits.
inline constexpr int kMaximumStan = 9999;

class SynchroStanFile
{
public:
    enum StanFile { PrimaryStan = 0, SecondaryStan = 1 };

    // File faults are logged into `log` (null: the process log).
    explicit SynchroStanFile(CLogFile* log = nullptr) : log_(log) {}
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

    // Opens a numbering cycle for the calling thread and returns its token:
    // until CommitCycle that thread's calls count on in memory and `stored`
    // reports true for numbers that only the commit stores. A forced value
    // (the secondary restart of a new batch) is still written at once, right
    // after the batch file took the new batch, so that a crash cannot leave a
    // new batch counting on from the old one's numbers. Calls from other
    // threads meanwhile store at once, counting on from the cycle's numbers.
    // A cycle still open is taken over: its numbers are counted on from and
    // stored by the new cycle's commit, and its own commit fails.
    unsigned BeginCycle();
    // Writes each file the cycle moved, once. False when a file could not
    // take its number (the error text names the file: "SynchroStan.dat: "
    // and the file's text) or the cycle is no longer open: every number of
    // the cycle then counts as not stored, and none of its requests may be
    // sent. The cycle ends either way.
    bool CommitCycle(unsigned cycle, std::string& errorText);

private:
    // A file's count within a cycle.
    struct CycleCount {
        bool loaded = false;  // read from the file in this cycle
        bool moved = false;   // handed out a number the file does not hold yet
        int last = 0;
    };

    int NextFileStanLocked(StanFile file, std::string& errorText, int maximum, int forcedValue, bool& stored);
    // The number the file holds, or for the cycle's thread the cycle's last
    // number; false when the file could not be read.
    bool LastNumber(StanFile file, const std::string& name, std::string& errorText, int* last);
    bool InCycle() const { return cycleOpen_ && cycleThread_ == std::this_thread::get_id(); }

    // Taken once by each public call; NextFileStanLocked and LastNumber run
    // under it.
    std::mutex lock_;
    CLogFile* log_;
    bool cycleOpen_ = false;
    unsigned cycleToken_ = 0;
    std::thread::id cycleThread_;
    CycleCount cycle_[2];
};

// The process-wide object.
SynchroStanFile& GetSynchroStanFile();
