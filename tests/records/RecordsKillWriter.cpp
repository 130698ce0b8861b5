// Helper of the records tests: writes verification records into the SQLite file named on the
// command line, one transaction each, and prints each record's UUID after its commit, until it is
// killed (or has written 100000).
#include "RecordSamples.h"

#include <QCoreApplication>
#include <QLocale>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The sample run reads its coefficient texts in the laboratory's decimal-comma locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    if (argc < 2)
        return 2;
    using namespace records;
    auto db = RecordDatabase::Open(ConnectionSettings::SqliteFile(QString::fromLocal8Bit(argv[1])));
    if (!db)
        return 1;
    const Verification v = records::testing::SampleVerification();
    for (int i = 0; i < 100000; ++i) {
        const StoredRecord r = ToStored(records::testing::SampleMeta(), v);
        if (!db->Insert(r))
            return 1;
        std::printf("%s\n", qPrintable(r.meta.uuid));
        std::fflush(stdout);
    }
    return 0;
}
