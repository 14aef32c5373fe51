#include "links/HostLinkParameters.h"

bool IsHostCertificateCheckOn()
{
    // The merchant parameter holder is not part of the build yet; until it
    // is, the check runs, as it does with the parameter's default "Y".
    return true;
}
