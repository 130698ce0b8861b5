/*
 * Builds the port box list: COM1 to COM8, one empty item, then the devices present.
 */
#include "serial/PortNames.h"
#include "platform/SerialDevice.h"

QStringList PortBoxItems()
{
    QStringList items;
    for (int n = 1; n <= 8; ++n)
        items << QStringLiteral("COM%1").arg(n);
    items << QString();
    items << platform::SerialDevicesPresent();
    return items;
}
