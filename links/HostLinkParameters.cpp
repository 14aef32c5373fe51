/*
 * Asks the held parameter store whether VerifySslCertificate is yes.
 */
#include "links/HostLinkParameters.h"

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"

bool IsHostCertificateCheckOn()
{
    return GetParmSettingsStore().IsParamYes(ParmNumbers::VerifySslCertificate);
}
