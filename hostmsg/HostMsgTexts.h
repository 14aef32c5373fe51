#pragma once
// Every text the WorldPay host message folder reports or logs, in one place.
// The texts are the system's own, spelling and punctuation included: the
// support staff search the daily log for them.

// Sequence number files.
inline constexpr char kStanCreateFailed[] = "Synchronized Stan File Does Not Exist and Creation Failed...";
inline constexpr char kStanOpenReadFailed[] = "Synchronized Stan File Exists but could not be opened for reading...";
inline constexpr char kStanReadFailed[] = "Could Not Read From Synchronized Stan File...";
inline constexpr char kStanOpenWriteFailed[] = "Synchronized Stan File could not be opened for writing...";
// Filled with the file error's cause code and the system error number.
inline constexpr char kStanFileException[] = "Synchronized Stan File Exception [%d},[%d]...";
inline constexpr char kStanUnknownException[] = "Synchronized Stan File Unknown Exception...";

// Batch file. Its reading texts are those of the sequence files.
inline constexpr char kBatchCreateFailed[] = "Synchronized Batch File Does Not Exist and Creation Failed...";
inline constexpr char kBatchOpenReadFailed[] = "Synchronized Stan File Exists but could not be opened for reading...";
inline constexpr char kBatchReadFailed[] = "Could Not Read From Synchronized Stan File...";
inline constexpr char kBatchNoBadLength[] =
    "BatchNo Read From Synchronized Stan File but is of incorrect Length. using newly generated ..";
inline constexpr char kBatchStatusBad[] =
    "BatchStatus Read From Synchronized Stan File but is incorrect set using 'closed'..";
inline constexpr char kBatchOpenWriteFailed[] = "Synchronized Batch No File could not be opened for writing...";
inline constexpr char kBatchFileException[] = "Synchronized Batch No File Exception [%d},[%d]...";
inline constexpr char kBatchUnknownException[] = "Synchronized Batch No File Unknown Exception...";

// Last close-time check file.
inline constexpr char kLastCreateFailed[] = "Last Date/Time Does Not Exist and Creation Failed...";
inline constexpr char kLastOpenReadFailed[] = "Last Date/Time File Exists but could not be opened for reading...";
inline constexpr char kLastReadFailed[] = "Could Not Read From Last Date/Time File...";
inline constexpr char kLastOpenWriteFailed[] = "Last Date/Time File could not be opened for writing...";
inline constexpr char kLastFileException[] = "Last Date/Time File Exception [%d},[%d]...";
inline constexpr char kLastUnknownException[] = "Last Date/Time File Unknown Exception...";

// Log lines of the batch bookkeeping that the texts above do not cover.
inline constexpr char kBatchKeptInMemory[] =
    "Batch %s %s kept in memory until the batch file can be written";
inline constexpr char kBatchClosedByHostTime[] = "Batch %s closed at host close time %s";
