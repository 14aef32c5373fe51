/*
 * Loads the built-in CA keys and one default terminal record per scheme RID, in kEmvSchemeRids
 * order.
 */
#include "emv/CEmvParamTables.h"

#include "emv/BuiltInCaKeys.h"
#include "emv/EmvDefaults.h"

void CEmvParamTables::LoadBuiltIn()
{
    CaKeys = BuiltInCaKeys();
    TerminalParams.clear();
    for (const char* rid : kEmvSchemeRids) {
        CEmvTerminalParams record;
        SetDefaultEmvParams(record, rid);
        TerminalParams.push_back(record);
    }
}
