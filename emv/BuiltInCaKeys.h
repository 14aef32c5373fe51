#pragma once
// The eight built-in CA public keys, two per scheme, in the order clients
// receive them: Visa 08, 09; MasterCard 05, 06; American Express 0F, 10;
// Discover 04, 05. The data is generated (emv/make-ca-keys.sh).

#include <vector>

#include "emv/CCaPublicKey.h"

const std::vector<CCaPublicKey>& BuiltInCaKeys();
