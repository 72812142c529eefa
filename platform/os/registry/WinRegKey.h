#pragma once

#include <QString>

// A registry key as the Windows registry offers it, kept in an INI file under the
// user's config folder ("<config>/ZyOrvenna/registry.ini", one group per key path).
// Key paths and value names compare without regard to case. Results are the
// registry's error codes.
class WinRegKey
{
public:
    enum Root { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };
    enum Access { KEY_READ = 0x20019, KEY_WRITE = 0x20006, KEY_ALL_ACCESS = 0xF003F };
    enum Result : long {
        ERROR_SUCCESS = 0,
        ERROR_FILE_NOT_FOUND = 2,
        ERROR_ACCESS_DENIED = 5,
        ERROR_INVALID_HANDLE = 6,
        ERROR_MORE_DATA = 234,
    };

    WinRegKey() = default;
    ~WinRegKey();

    // Reading needs an existing key; opening with write access makes a missing one.
    long Open(Root root, const QString &path, int access = KEY_READ | KEY_WRITE);
    // bufferChars > 0 is the caller's buffer including the terminator: a longer
    // value gives ERROR_MORE_DATA and leaves value alone.
    long QueryStringValue(const QString &name, QString &value, int bufferChars = 0) const;
    long SetStringValue(const QString &name, const QString &value);
    void Close();

    static QString storePath();

private:
    QString m_group;
    int m_access = 0;
    bool m_open = false;
};
