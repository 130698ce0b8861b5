#pragma once
// The module list: one entry per sub-module record of the module's table, in the order the
// operator picks from, with the log lines that describe the table. Pure: it reads the table
// from the calibration data and writes only EntryKinds there.
//
// Entries: one per regular record (entry i for record i), then, when the six-channel record is
// present (variant word 11), one entry for its channels TS/A..TS/C and, when its TS/D is wired,
// a continuation entry for TS/D..TS/F.
//
// A table that claims more than six regular records is read as six: the image has no room for
// more, and EntryKinds none for their entries.
#include "dialogue/CalibrationData.h"

#include <QStringList>

struct TModuleList {
    QStringList LogLines; // in order, each a plain log line
    QStringList Entries;  // the texts of SelectModule's entries, in order
};

// Builds the list from Data.ModuleImage and sets Data.EntryKinds for the entries it makes: the
// variant of a regular record below 10 (a variant of 10 or more leaves its kind as it was), 11
// for the six-channel entry and 25 for the continuation entry.
TModuleList BuildModuleList(CalibrationData &Data);
