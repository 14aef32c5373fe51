#include "emv/CEmvTerminalParams.h"

void CEmvTerminalParams::Reset() {
    *this = CEmvTerminalParams();
}
