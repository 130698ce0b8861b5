/*
 * Defines the link's logging category, on by default from info level up, and prints byte buffers
 * as spaced uppercase hex.
 */
#include "link/LinkLog.h"

Q_LOGGING_CATEGORY(lcLink, "calorvex.link", QtInfoMsg)

namespace vorezo {

QByteArray HexDump(const std::uint8_t *data, std::size_t count)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(count)).toHex(' ').toUpper();
}

} // namespace vorezo
