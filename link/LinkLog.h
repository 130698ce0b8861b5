#pragma once
// The link layer's logging category ("calorvex.link"): frames as hex dumps at debug level.
// Enable with QT_LOGGING_RULES="calorvex.link.debug=true".
#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

namespace vorezo {
// "C9 01 0F F0 C9 01"
QByteArray HexDump(const std::uint8_t *data, std::size_t count);
} // namespace vorezo
