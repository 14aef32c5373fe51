#include "emv/CEmvParamTables.h"

bool CEmvParamTables::LoadBuiltIn() {
    return true;
}
