#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <limits>

// Typed reads of reply JSON. A number is range-checked before it is converted, so
// a figure outside the target type reads as 0 instead of wrapping or trapping.
namespace JsonReads {

// 0 unless the value is a whole number that fits an int
inline int toIntChecked(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return 0;
    if (d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

// truncated towards zero; 0 when not a number or outside 64 bits
inline qint64 toInt64Truncated(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = std::trunc(v.toDouble());
    // 2^63 itself is not representable as qint64; the bound is exclusive
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return 0;
    return qint64(d);
}

// Guarded reads: the field keeps its value unless the JSON value has the right shape.
inline void text(const QJsonObject &o, const char *key, QString &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        out = v.toString();
}

inline void whole(const QJsonObject &o, const char *key, int &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isNull() && !v.isUndefined())
        out = toIntChecked(v);
}

inline void flag(const QJsonObject &o, const char *key, bool &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isNull() && !v.isUndefined())
        out = toIntChecked(v) == 1;
}

inline void wide(const QJsonObject &o, const char *key, qint64 &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        out = toInt64Truncated(v);
}

inline bool object(const QJsonObject &o, const char *key, QJsonObject &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isObject())
        return false;
    out = v.toObject();
    return true;
}

// Unguarded reads: always assigned, empty or 0 when absent or of another type.
inline QString textAlways(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

inline int wholeAlways(const QJsonObject &o, const char *key)
{
    return toIntChecked(o.value(QLatin1String(key)));
}

} // namespace JsonReads
