#pragma once

// Makes the IBus daemon the process's source of input methods
// (InputMethodService::setSystemService): asked on first use, in an East
// Asian locale only, at IBUS_ADDRESS or where `ibus address` says.
void useIBusInputMethods();
