#pragma once
// The verification protocol of one module: what was verified, with what, by whom, the verdicts,
// the charts and the log as an appendix. Built from a ProtocolInput only, so a protocol can be
// made again from stored data; rendered by one routine onto any paged device (a PDF writer, a
// printer, a print preview). Page layout in millimetres, text sizes in points.
//
// GUI thread (fonts); a protocol may also be rendered on another thread into a QPdfWriter
// when no other thread paints meanwhile.
#include "report/VerdictModel.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

class QPagedPaintDevice;
class QPainter;
class QPrinter;

namespace report {

// One reference point as the window shows it: the standard temperature and the resistance of
// each installed thermometer (texts as typed or measured; empty where there is none).
struct ReferencePoint {
    QString temperature;
    QStringList resistances; // T1..T6
};

struct ProtocolInput {
    QString serial;          // the module's serial number
    QString sensorVersion;   // the text of the sensor version box
    QDateTime dateTime;      // when the protocol was made
    QString operatorName;
    QString programVersion;
    QString moduleText;      // the selected module entry
    std::vector<ReferencePoint> referencePoints;
    VerdictModel verdicts;   // judged; its table holds the coefficients (module and experimental)
    QString logText;         // the log panel as plain text, for the appendix
};

// "Q24T" + serial + "#" + date + ".pdf", the date in the locale's short format with any slash
// turned into "-" (a slash would make folders).
QString ProtocolFileName(const QString &serial, const QDate &date);

class ProtocolDocument {
public:
    explicit ProtocolDocument(ProtocolInput input);

    // Draws every page onto device (already begun with painter); returns the number of pages.
    int Render(QPagedPaintDevice &device, QPainter &painter) const;
    // Writes the PDF to path atomically; on failure returns false with the reason in *error.
    bool SavePdf(const QString &path, QString *error = nullptr) const;
    QByteArray PdfBytes() const;
    // Prints onto a printer that the caller has set up (or a preview's printer).
    void Print(QPrinter &printer) const;

    const ProtocolInput &Input() const { return input_; }

private:
    ProtocolInput input_;
};

} // namespace report
