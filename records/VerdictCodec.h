#pragma once
// A compact, lossless binary form of a judged verdict model for storage. A full run judges some
// 28,000 pair points; as JSON that is about 2 MB and a quarter of a second, too much for a
// record per verification. Every pair point's d is the difference of two column errors the
// model already holds, and its limit follows from the sensor version and the distance, so pair
// points are kept as runs of indices into the column points; a point that the columns do not
// reproduce bit for bit is kept whole. Decoding judges the model again.
//
// Plain functions, any thread.
#include "report/VerdictModel.h"

#include <QByteArray>
#include <optional>

namespace records
{

QByteArray EncodeVerdictModel(const report::VerdictModel &model);
// Nothing when the bytes are not a model this program wrote.
std::optional<report::VerdictModel> DecodeVerdictModel(const QByteArray &bytes);

} // namespace records
