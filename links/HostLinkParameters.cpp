#include "links/HostLinkParameters.h"

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"

bool IsHostCertificateCheckOn()
{
    return GetParmSettingsStore().GetCopy().GetParms().IsParamYes(ParmNumbers::VerifySslCertificate);
}
