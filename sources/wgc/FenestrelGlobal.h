/*
 * Marks symbols as exported where FENESTREL_LIBRARY is defined, imported everywhere else.
 */
#pragma once

#include <QtGlobal>

#if defined(FENESTREL_LIBRARY)
#define FENESTREL_EXPORT Q_DECL_EXPORT
#else
#define FENESTREL_EXPORT Q_DECL_IMPORT
#endif
