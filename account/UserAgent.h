#pragma once

#include <QString>

// The program's one user-agent text, built on first use.
const QString &buildUserAgent();
