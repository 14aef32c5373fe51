#pragma once
// Every text the crypto folder writes to the log, and the names it uses in
// files and settings.

namespace CryptoText
{
// Start-up, step by step. "[0x%x] %s" carries the error number and its text.
inline constexpr const char* TryA = "Trying ::CtAcCt('A')";
inline constexpr const char* SuccessA = "Success on Trying ::CtAcCt('A')";
inline constexpr const char* FailedA = "Failed ('A') with [0x%x] %s";
inline constexpr const char* BadKeysetHandler = "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler";
inline constexpr const char* TryB = "Trying ::CryptAcquireContext('B')";
inline constexpr const char* SuccessB = "Success on Trying ::CryptAcquireContext('B')";
inline constexpr const char* FailedB = "Failed ('B') with [0x%x] %s";
inline constexpr const char* TryC = "Trying ::CryptAcquireContext('C')";
inline constexpr const char* FailedC = "Failed ('C') with [0x%x] %s";
inline constexpr const char* UnableToDelete = "Unable to Delete Keyset...";
inline constexpr const char* SuccessC = "Success on Trying ::CryptAcquireContext('C')";
inline constexpr const char* DeletedKeyset = "Deleted Keyset ...";
inline constexpr const char* TryD = "Trying ::CryptAcquireContext('D')";
inline constexpr const char* SuccessD = "Success on Trying ::CryptAcquireContext('D')";
inline constexpr const char* FailedD = "Failed ('D') with [0x%x] %s";
inline constexpr const char* NotHandledAcquire =
    "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE";
inline constexpr const char* TryGA = "Trying ::CtGtUKy('GA')";
inline constexpr const char* SuccessGA = "Success on Trying CtGtUKy('GA')";
inline constexpr const char* FailedGA = "Failed ('GA') with [0x%x] %s";
inline constexpr const char* NoKey = "Failure is NTE_NO_KEY";
inline constexpr const char* TryGB = "Trying ::CryptGenKey('GB')";
inline constexpr const char* SuccessGB = "Success on Trying CryptGenKey('GB')";
inline constexpr const char* FailedGB = "Failed ('GB') with [0x%x] %s";
inline constexpr const char* NotHandledUserKey = "Not Handled When Failure is not NTE_NO_KEY";
// The start-up error line (two blanks after %x), and its variant after 'D'.
inline constexpr const char* StartError = "Error %x  %s Attempting to Start 128 bit Crypto";
inline constexpr const char* StartError2 = "Error %x  %s Attempting to Start 128 bit Crypto2";
// The key file: its path and what is wrong with it, never its content.
inline constexpr const char* KeyFileUnusable = "Crypto key file %s unusable: %s";
// The key container cannot be opened for a reason its handler does not mend
// (for standard error only: the log has the step's own line).
inline constexpr const char* KeyContainerUnusable = "Crypto key container %s unusable: %s";
// The secure heap could not be set up; the server starts all the same.
inline constexpr const char* KeyMemoryOrdinary =
    "Key memory: the secure heap could not be set up; keys are held in ordinary memory";

// Running.
inline constexpr const char* DecryptError = "Error %x during CryptDecrypt!";
inline constexpr const char* AllocEncrypt1 = "Unable to Allocate Memory for Encrypt Buffer - 1\n";
inline constexpr const char* AllocEncrypt2 = "Unable to Allocate Memory for Encrypt Buffer - 2\n";
inline constexpr const char* DukptKeysUnavailable = "DUKPT key material unavailable: %s";
}  // namespace CryptoText
