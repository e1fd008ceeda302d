#pragma once

// Diagnostic logging: one Qt logging category per class, named after the application id and a
// short category name ("com.zelvor.broadcaster.IcecastClient"). Messages are printf-style:
//
//     ZELVOR_LOGGING_CATEGORY(lcIcecastClient, "IcecastClient")   // in the .cpp
//     qCInfo(lcIcecastClient, "connected to %s:%d", host, port);
//
// Nothing is logged on a real-time thread, and no password, stream key, token or Authorization
// value ever reaches a log line.

#include <QLoggingCategory>

#define ZELVOR_LOGGING_CATEGORY(identifier, category)                                              \
    Q_LOGGING_CATEGORY(identifier, "com.zelvor.broadcaster." category)
