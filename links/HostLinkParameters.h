#pragma once
// The merchant parameters the TLS client reads itself.

// "VERIFY SSL CERTIFICATE": the host's certificate is checked only when the
// value is exactly "Y". Read from the held parameter set on every
// connection, so a replaced set takes effect at the next connection.
bool IsHostCertificateCheckOn();
