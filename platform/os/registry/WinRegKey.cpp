/*
 * Emulates registry keys on top of an INI file. Open() turns root and path into a settings group
 * and remembers it with the access bits; the query and set calls check those, then work on that
 * group. The object keeps no settings open: each operation makes its own QSettings on the same
 * file. Names are folded to lower case on the way in, which makes lookups ignore case.
 */
#include "platform/os/registry/WinRegKey.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

constexpr int kReadBits = 0x0001;  // KEY_QUERY_VALUE
// KEY_READ (0x20019) holds only the first of these two bits, KEY_WRITE (0x20006) only the second,
// KEY_ALL_ACCESS both. A key opened with KEY_WRITE alone therefore cannot be queried.
constexpr int kWriteBits = 0x0002; // KEY_SET_VALUE

// QSettings nests groups at "/", so "Software\Foo" under the current user becomes
// "HKEY_CURRENT_USER/software/foo". Doubled, leading and trailing separators vanish.
QString groupFor(WinRegKey::Root root, const QString &path)
{
    QStringList parts;
    parts << QString::fromLatin1(root == WinRegKey::HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE"
                                                                        : "HKEY_CURRENT_USER");
    QString cleaned = path;
    cleaned.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList segments = cleaned.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString &segment : segments)
        parts << segment.toLower();
    return parts.join(QLatin1Char('/'));
}

// A value name is one INI key: separators must not open sub-groups, and the
// default value (empty name) needs a key of its own.
QString valueKey(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("@");
    QString key = name.toLower();
    // The percent sign goes first, or the "%" of the escapes added below would itself be escaped.
    // "A\B" ends up as "a%5Cb".
    key.replace(QLatin1Char('%'), QLatin1String("%25"));
    key.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    key.replace(QLatin1Char('/'), QLatin1String("%2F"));
    // Keeps a value really named "@" apart from the default value; a name "%40" cannot clash
    // either, as it has become "%2540".
    if (key == QLatin1String("@"))
        key = QStringLiteral("%40");
    return key;
}

} // namespace

WinRegKey::~WinRegKey()
{
    Close();
}

QString WinRegKey::storePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/ZyOrvenna/registry.ini");
}

long WinRegKey::Open(Root root, const QString &path, int access)
{
    // Closing first means a failed Open() leaves the object closed, not still on its previous key.
    Close();
    const QString group = groupFor(root, path);
    if (group.count(QLatin1Char('/')) == 0)
        return ERROR_INVALID_HANDLE; // the root itself is not a key one opens here
    if (!(access & kWriteBits)) {
        QSettings store(storePath(), QSettings::IniFormat);
        store.beginGroup(group);
        // An INI file has no empty groups, so a key exists when it holds a value or a sub-key.
        const bool exists = !store.childKeys().isEmpty() || !store.childGroups().isEmpty();
        store.endGroup();
        if (!exists)
            return ERROR_FILE_NOT_FOUND;
    } else {
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
    }
    m_group = group;
    m_access = access;
    m_open = true;
    return ERROR_SUCCESS;
}

long WinRegKey::QueryStringValue(const QString &name, QString &value, int bufferChars) const
{
    if (!m_open)
        return ERROR_INVALID_HANDLE;
    if (!(m_access & kReadBits))
        return ERROR_ACCESS_DENIED;
    QSettings store(storePath(), QSettings::IniFormat);
    store.beginGroup(m_group);
    const QString key = valueKey(name);
    if (!store.contains(key))
        return ERROR_FILE_NOT_FOUND;
    const QString text = store.value(key).toString();
    // The extra one is the terminator: "abcd" fits a buffer of 5 but not of 4. Zero or less means
    // no limit.
    if (bufferChars > 0 && text.size() + 1 > bufferChars)
        return ERROR_MORE_DATA;
    value = text;
    return ERROR_SUCCESS;
}

long WinRegKey::SetStringValue(const QString &name, const QString &value)
{
    if (!m_open)
        return ERROR_INVALID_HANDLE;
    if (!(m_access & kWriteBits))
        return ERROR_ACCESS_DENIED;
    QSettings store(storePath(), QSettings::IniFormat);
    store.beginGroup(m_group);
    store.setValue(valueKey(name), value);
    store.endGroup();
    // setValue() reports nothing; writing out now lets status() tell whether the file took the
    // value.
    store.sync();
    return store.status() == QSettings::NoError ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

void WinRegKey::Close()
{
    m_open = false;
    m_access = 0;
    m_group.clear();
}
