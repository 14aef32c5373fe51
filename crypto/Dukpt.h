#pragma once
// ANSI X9.24-1 DUKPT with double-length keys: from a base derivation key
// (BDK) and a reader's key serial number (KSN) to the key that encrypted one
// transaction's data.

#include <array>
#include <cstdint>

#include "crypto/Des.h"

using CKsn = std::array<std::uint8_t, 10>;

// The low 21 bits of the KSN.
std::uint32_t DukptCounter(const CKsn& ksn);

// The reader's initial key (IPEK) from KSN bytes 0-7 with the counter bits
// cleared: the left half under the BDK, the right half under the BDK XOR
// C0C0C0C0 00000000 C0C0C0C0 00000000.
CDoubleKey DukptInitialKey(const CDoubleKey& bdk, const CKsn& ksn);

// The transaction key for the KSN's counter. A host reaches the same key as
// the reader's future-key registers by setting the counter's one bits from
// the most significant down and applying the non-reversible key generation
// at each; this works for every 21-bit counter.
CDoubleKey DukptTransactionKey(const CDoubleKey& initialKey, const CKsn& ksn);

// The data encryption key: the data variant (FF into byte 5 of each half),
// then each half triple-DES encrypted under that variant.
CDoubleKey DukptDataKey(const CDoubleKey& transactionKey);
