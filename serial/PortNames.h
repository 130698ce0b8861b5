#pragma once
// Names offered in the port box: COM1..COM8 (standing for /dev/ttyS0..7), one empty item, then
// the serial devices present on the machine (/dev/serial/by-id entries, /dev/ttyUSB*,
// /dev/ttyACM*). Any other name typed by the operator is resolved by the driver when it opens.
#include <QStringList>

QStringList PortBoxItems();
